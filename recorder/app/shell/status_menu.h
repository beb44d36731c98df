// StatusMenu: the recorder's tray icon and its menu in the menu-bar mode. The rows, in order:
// "Record" (Alt+Shift+N, as the global hotkey), "Record a Window or Area…", "Show Recorder",
// "Studio…", a separator, "Open Recordings Folder", "Setup…", a separator and "Quit Orvanta
// Recorder" (Ctrl+Q, also in the program's other windows). The icon is a red disc while a take rolls and the plain ring in every
// other phase; its accessible name is "Orvanta Recorder".
//
// Threading: the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/concurrency/observable.h"
#include "recorder/core/controller/recorder_controller.h"

namespace platform::ui {
class StatusItem;
}

namespace recorder {

class StatusMenu {
 public:
  enum class Action { record, recordArea, show, studio, openFolder, setup, quit };
  struct Row {
    std::string title;     // empty: a separator
    std::string shortcut;  // empty: none
    std::optional<Action> action;
    bool everyWindow = false;  // the shortcut works in every window of the program
  };
  static const std::vector<Row>& rows();
  // Whether the icon shows the rolling look in `phase`.
  static bool rollingLook(RecorderController::Phase phase);

  // Shows the icon; null without a toolkit application. `perform` runs each chosen row's action.
  static std::unique_ptr<StatusMenu> show(RecorderController& controller, platform::Executor& mainLoop,
                                          std::function<void(Action)> perform);
  ~StatusMenu();
  // A short message beside the icon.
  void tell(const std::string& title, const std::string& message);

 private:
  StatusMenu() = default;
  std::unique_ptr<platform::ui::StatusItem> item_;
  platform::Subscription phase_;
};

}  // namespace recorder
