#include "recorder/ui/setup/model/test_take_stop.h"

#include "recorder/base/foundation/trace.h"

namespace recorder {

using Phase = RecorderController::Phase;

TestTakeStop::TestTakeStop(RecorderController& controller, platform::MainLoop& loop)
    : controller_(controller), life_(loop) {
  phase_ =
      controller_.published().phase.subscribe(loop, life_.bind([this](const Phase& phase) { phaseChanged(phase); }));
}

void TestTakeStop::arm() {
  armed_ = true;
  started_ = controller_.phase() != Phase::idle;
}

void TestTakeStop::phaseChanged(Phase phase) {
  if (!armed_) return;
  if (phase == Phase::idle) {
    if (started_) armed_ = false;  // it never rolled
    return;
  }
  started_ = true;
  if (phase != Phase::rolling) return;
  armed_ = false;
  const auto take = controller_.currentBaseName();
  if (!take) return;
  life_.asyncAfter(after, [this, take = *take] {
    if (controller_.phase() != Phase::rolling || controller_.currentBaseName() != take) return;
    trace("setup: the test take " + take + " stops after 10 s");
    controller_.stop();
  });
}

}  // namespace recorder
