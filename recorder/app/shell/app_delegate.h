// AppDelegate: starts the recorder once the program has chosen to run it. It logs the launch
// line, creates the one RecorderController and starts one run mode:
//   control-only ("--control-only"): the local control API only;
//   line protocol ("--rpc"): the editor drives the recorder over standard input and output;
//   menu bar (default): the island (shown and hidden by the controller), the control API, the
//     "app_launched" event and earlier crash and hang
//     reports, crash and hang reporting, the global hotkey (unless "--no-hotkey") and the status
//     menu in the tray with the window and area picker and the first-run setup (menu_bar.cpp).
// In every mode a movie named by ORVANTA_FAKE_CAMERA (when set) plays as camera and microphone
// (`CaptureSystem::shared`).
// URLs given on the command line or handed over by a later process go to `openURLs`.
// A request to quit (SIGTERM, SIGINT, SIGHUP) stops and saves a rolling take first in every
// mode; the process then ends with status 0, or 1 when the save failed.
//
// Threading: the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/process/process.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/controller/brand.h"

namespace platform {
class HangWatchdog;
namespace ui {
class UiLoop;
}
}  // namespace platform

namespace recorder {

class ControlServer;
class RPCServer;
class Analytics;
class GlobalHotkey;
class StatusMenu;
class SetupFlow;
class IslandPanel;

class AppDelegate {
 public:
  AppDelegate(bool rpcMode, Brand brand);
  ~AppDelegate();

  void applicationDidFinishLaunching();
  // A termination signal arrived.
  void quitRequested(int signo);
  // URLs of the recorder's scheme (logged in every mode, acted on outside line-protocol mode).
  void openURLs(const std::vector<std::string>& urls);
  // Hands a saved take to the editor (unless "--no-open-take").
  void openInNext(const std::filesystem::path& screenMovie);
  // Ends the process with `status` once the trace log is written.
  [[noreturn]] static void exit(int status);

  static std::string launchLine(const Brand& brand);

 private:
  void startControl();
  void startMenuBar();
  // The status menu's "Studio…" and the URL host "studio".
  void showStudio();
  // The recordings folder in the file manager; without one the tray says where it is.
  void openRecordingsFolder();
  // The controller's picker: the overlay on the display under the pointer, while the menu-bar
  // mode's user interface runs; nothing otherwise.
  void pickOnScreen(std::function<void(std::optional<RecorderController::Desktop::Picked>)> done);
  void quit(const std::string& reason);

  const bool rpcMode_;
  Brand brand_;
  std::unique_ptr<RecorderController> controller_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<RPCServer> rpc_;
  std::shared_ptr<Analytics> analytics_;
  std::unique_ptr<platform::ui::UiLoop> ui_;
  std::unique_ptr<platform::HangWatchdog> watchdog_;
  std::unique_ptr<GlobalHotkey> hotkey_;
  std::unique_ptr<StatusMenu> statusMenu_;
  std::unique_ptr<SetupFlow> setup_;
  std::unique_ptr<IslandPanel> island_;
  std::optional<platform::TerminationSignals> signals_;
  bool quitting_ = false;
  // The menu-bar mode's listening to the controller, and the quit's wait for the take's save.
  std::vector<platform::Subscription> listening_, quitWatch_;
};

}  // namespace recorder
