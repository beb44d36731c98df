// TestTakeStop: a test take started from the setup's "Try a Test Recording" stops itself 10 s
// after it rolls — if the recorder is still rolling that same take then. A take the user
// stopped earlier, or a later take of theirs, is left alone.
//
//   TestTakeStop stop(controller, loop);
//   stop.arm();                    // before starting the take through the hotkey path
//   controller.hotkeyPressed();
//
// Threading: the main loop; the delay is measured on the loop's clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/observable.h"
#include "recorder/core/controller/recorder_controller.h"

namespace recorder {

class TestTakeStop {
 public:
  static constexpr std::chrono::seconds after{10};

  TestTakeStop(RecorderController& controller, platform::MainLoop& loop);
  TestTakeStop(const TestTakeStop&) = delete;
  TestTakeStop& operator=(const TestTakeStop&) = delete;

  // The next take that rolls stops itself `after` its roll. A start that ends without rolling
  // (the warm-up failed or was dismissed) disarms it.
  void arm();
  bool armed() const { return armed_; }

 private:
  void phaseChanged(RecorderController::Phase phase);

  RecorderController& controller_;
  bool armed_ = false;
  bool started_ = false;  // the armed start has left idle
  platform::Subscription phase_;
  platform::Lifetime life_;  // on the main loop; last, so it ends first
};

}  // namespace recorder
