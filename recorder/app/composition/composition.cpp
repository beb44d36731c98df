#include "recorder/app/composition/composition.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <utility>

#include "platform/capture/x11/displays.h"
#include "platform/capture/x11/screens.h"
#include "platform/desktop/accessibility.h"
#include "platform/desktop/applications.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/workspace.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/capture_system.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/screen/screen_source.h"
#include "recorder/core/controller/clean_desktop.h"
#include "recorder/core/controller/record_area.h"

namespace recorder::composition {

namespace {

// The last answer of `ask`, asked again on the system-query queue when it is older than one
// second: the system's screen and accessibility answers take a display connection and bus calls,
// which must not hold up the main loop, and they change only when the user changes a setting. The
// first question is asked at once; until its answer arrives (right after launch) the answer is false.
std::function<bool()> answeredInTheBackground(std::function<bool()> ask) {
  struct Last {
    std::mutex mutex;
    std::optional<bool> answer;
    std::chrono::steady_clock::time_point at;
    bool asking = false;
  };
  auto last = std::make_shared<Last>();
  auto askAgain = [ask = std::move(ask), last] {
    {
      std::lock_guard lock(last->mutex);
      if (last->asking) return;
      last->asking = true;
    }
    systemQueryQueue().async([ask, last] {
      bool answer = false;
      try {
        answer = ask();
      } catch (const std::exception& e) {
        trace(std::string("control: system question failed: ") + e.what());
      }
      std::lock_guard lock(last->mutex);
      last->answer = answer;
      last->at = std::chrono::steady_clock::now();
      last->asking = false;
    });
  };
  askAgain();
  return [askAgain, last] {
    bool stale;
    bool answer;
    {
      std::lock_guard lock(last->mutex);
      stale = !last->answer || std::chrono::steady_clock::now() - last->at >= std::chrono::seconds(1);
      answer = last->answer.value_or(false);
    }
    if (stale) askAgain();
    return answer;
  };
}

}  // namespace

RecorderController::Displays displays() {
  RecorderController::Displays d;
  d.with = [](uint32_t id) { return platform::Screens::with(id); };
  d.underMouse = [] { return platform::Screens::underMouse(); };
  d.main = []() -> std::optional<platform::DisplayInfo> {
    auto displays = platform::DisplayList::current();
    for (const auto& display : displays)
      if (display.isMain) return display;
    if (displays.empty()) return std::nullopt;
    return displays.front();
  };
  return d;
}

RecorderController::Desktop desktop() {
  RecorderController::Desktop d;
  d.frontmostProcess = []() -> std::optional<int32_t> {
    auto app = platform::Workspace::shared().frontmostApplication();
    if (!app || app->processIdentifier == 0 || app->processIdentifier == ::getpid()) return std::nullopt;
    return app->processIdentifier;
  };
  d.hideOthers = [](std::optional<int32_t> keep) { CleanDesktop::hideOthers(keep); };
  d.restore = [] { CleanDesktop::restore(); };
  d.currentArea = [](const RecordArea& area) { return area.current(RecordArea::Desktop::system()); };
  d.raise = [](const RecordArea& area) { area.raise(RecordArea::Desktop::system()); };
  d.activate = [](int32_t pid) { platform::DesktopApplications::shared().activate(pid); };
  d.pick = [](std::function<void(std::optional<RecorderController::Desktop::Picked>)> done) { done(std::nullopt); };
  d.areaOf = [](const capture_overlay::Target& target, const capture_overlay::Pick& pick) {
    return RecordArea::from(target, pick, RecordArea::Desktop::system());
  };
  return d;
}

TakeSession::Services takeServices() {
  TakeSession::Services s;
  s.cursorInput = &CursorRecorder::Input::desktop;
  s.signalsEnvironment = &SignalsRecorder::Environment::desktop;
  return s;
}

RecorderController::Dependencies withSystemBackends(RecorderController::Dependencies d) {
  if (!d.screen) d.screen = std::make_shared<ScreenSource>(ScreenCaptureBackend::system());
  if (!d.av) d.av = std::make_shared<CameraMicSource>(CaptureSystem::shared());
  if (!d.screenAccess) d.screenAccess = &ScreenAccess::shared();
  const auto system = desktop();
  if (!d.displays.with) d.displays = displays();
  if (!d.desktop.frontmostProcess) d.desktop.frontmostProcess = system.frontmostProcess;
  if (!d.desktop.hideOthers) d.desktop.hideOthers = system.hideOthers;
  if (!d.desktop.restore) d.desktop.restore = system.restore;
  if (!d.desktop.currentArea) d.desktop.currentArea = system.currentArea;
  if (!d.desktop.raise) d.desktop.raise = system.raise;
  if (!d.desktop.activate) d.desktop.activate = system.activate;
  if (!d.desktop.pick) d.desktop.pick = system.pick;
  if (!d.desktop.areaOf) d.desktop.areaOf = system.areaOf;
  const auto services = takeServices();
  if (!d.takeServices.cursorInput) d.takeServices.cursorInput = services.cursorInput;
  if (!d.takeServices.signalsEnvironment) d.takeServices.signalsEnvironment = services.signalsEnvironment;
  if (!d.copyToClipboard)
    d.copyToClipboard = [](const std::string& text) {
      if (!platform::copyTextToClipboard(text)) trace("Couldn't put the share link on the clipboard");
    };
  return d;
}

RPCServer::Options rpcOptions() {
  return {.devices = CaptureSystem::sharedPointer(), .displays = [] { return platform::DisplayList::current(); }};
}

ControlServer::Environment controlEnvironment() {
  ControlServer::Environment e;
  e.screenProbed = [] { return ScreenAccess::shared().probed(); };
  e.screenPreflight = answeredInTheBackground([] { return ScreenAccess::shared().preflight(); });
  e.accessibility = answeredInTheBackground([] { return platform::Accessibility::shared().isProcessTrusted(); });
  e.devices = CaptureSystem::sharedPointer();
  e.wallNow = [] { return std::chrono::system_clock::now(); };
  return e;
}

}  // namespace recorder::composition
