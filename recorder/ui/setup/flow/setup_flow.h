// SetupFlow: how the program runs its first-run setup. It owns, for the rest of the process, the
// one `Setup` model and its window (made the first time the setup is shown), the permissions on
// Linux truths, the drag-to-allow helper with its card, and the stop of a test take. The menu-bar
// mode calls it:
//   launched()               at launch, after the status item: shows the setup when something is
//                            missing or the setup was left unfinished (not with "--no-setup");
//   show()                   the status menu's "Setup…";
//   needsScreenPermission()  the recorder needs screen recording: the permissions page and the
//                            drag-to-allow helper (with "--no-setup" only a trace line);
//   hotkeyPressed()          the global hotkey: while the setup shows its first-take page and the
//                            recorder is idle it starts the test take and answers true.
// "Try a Test Recording" completes the setup, closes the window and starts the take through the
// hotkey path once; that take stops itself 10 s after it rolls.
//
// Threading: the main loop (the toolkit's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/services/telemetry/analytics.h"

namespace recorder {

class Setup;
class LinuxPermissions;
class TestTakeStop;
class DragToAllow;
namespace onboarding {
class SetupWindow;
}

class SetupFlow {
 public:
  struct Options {
    RecorderController& controller;
    platform::MainLoop& loop;
    std::shared_ptr<Analytics> analytics;
    std::vector<std::string> arguments;  // the command line, program path first
    std::function<void()> terminate;     // asks the application to quit
    uint16_t controlPort = 0;            // the control API's port, named by the assistant page's command
    bool controlPortTaken = false;       // another program holds that port: the control API is off
  };

  explicit SetupFlow(Options options);
  ~SetupFlow();
  SetupFlow(const SetupFlow&) = delete;
  SetupFlow& operator=(const SetupFlow&) = delete;

  void launched();
  void show();
  void needsScreenPermission();
  bool hotkeyPressed();

  bool disabled() const { return disabled_; }

 private:
  struct Drag;
  LinuxPermissions& permissions();
  void makeSetup();

  Options options_;
  const bool disabled_;
  std::unique_ptr<LinuxPermissions> permissions_;
  std::unique_ptr<TestTakeStop> testTakeStop_;
  std::unique_ptr<Drag> drag_;
  std::unique_ptr<Setup> setup_;
  std::unique_ptr<onboarding::SetupWindow> window_;
};

}  // namespace recorder
