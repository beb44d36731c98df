#include "recorder/ui/setup/model/test_take_stop.h"

#include "recorder/base/foundation/trace.h"

namespace recorder {

using Phase = RecorderController::Phase;

TestTakeStop::TestTakeStop(RecorderController& controller, platform::MainLoop& loop)
    : controller_(controller), loop_(loop) {
  phase_ = controller_.published().phase.subscribe(loop_, [this, alive = std::weak_ptr<bool>(alive_)](const Phase& phase) {
    if (alive.lock()) phaseChanged(phase);
  });
}

TestTakeStop::~TestTakeStop() { *alive_ = false; }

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
  loop_.asyncAfter(after, [this, alive = std::weak_ptr<bool>(alive_), take = *take] {
    if (!alive.lock()) return;
    if (controller_.phase() != Phase::rolling || controller_.currentBaseName() != take) return;
    trace("setup: the test take " + take + " stops after 10 s");
    controller_.stop();
  });
}

}  // namespace recorder
