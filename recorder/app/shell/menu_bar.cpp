// The menu-bar run mode of AppDelegate: its start-up, the status menu's actions, the recorder's
// URLs and the hand-over of saved takes to the editor.
#include <algorithm>

#include "platform/core/concurrency/main_loop.h"
#include "platform/desktop/crash_reporter.h"
#include "platform/desktop/open_url.h"
#include "platform/ui/key_grab.h"
#include "platform/ui/ui_loop.h"
#include "recorder/capture/picker/capture_overlay.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/island/island_panel.h"
#include "recorder/ui/setup/flow/setup_flow.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/services/telemetry/crash_reports.h"
#include "recorder/app/control/control_server.h"
#include "recorder/app/shell/app_delegate.h"
#include "recorder/app/shell/global_hotkey.h"
#include "recorder/app/shell/open_urls.h"
#include "recorder/app/shell/status_menu.h"
#include "recorder/services/transcription/model_store/model_store.h"

namespace recorder {

void AppDelegate::startMenuBar() {
  auto& loop = *platform::MainLoop::current();
  ui_ = platform::ui::UiLoop::attach(loop);
  if (!ui_) trace("no display: the recorder runs without its island and tray icon");
  if (ui_) island_ = IslandPanel::make(*controller_, loop);
  if (island_) {
    listening_.push_back(
        controller_->events().show.subscribe([this](uint32_t displayID) { island_->present(displayID); }));
    listening_.push_back(controller_->events().hide.subscribe([this] { island_->dismiss(); }));
  }
  listening_.push_back(
      controller_->events().openInEditor.subscribe([this](const std::filesystem::path& movie) { openInNext(movie); }));
  startControl();
  analytics_->capture("app_launched", {});
  // Reports of earlier runs go out (each once); this run's crashes and hangs are written down.
  const platform::CrashReporterIdentity identity{ORVANTA_VERSION, ORVANTA_BUILD};
  CrashReports::deliver(*analytics_, CrashReports::folder());
  platform::CrashReporter::install(CrashReports::folder(), identity);
  watchdog_ = std::make_unique<platform::HangWatchdog>(loop, CrashReports::folder(), identity);
  setup_ = std::make_unique<SetupFlow>(SetupFlow::Options{.controller = *controller_,
                                                          .loop = loop,
                                                          .analytics = analytics_,
                                                          .arguments = brand_.arguments,
                                                          .terminate = [this] { quit("the setup's relaunch"); },
                                                          .controlPort = brand_.port,
                                                          .controlPortTaken = !control_->listeningPort()});
  listening_.push_back(
      controller_->events().needsScreenPermission.subscribe([this] { setup_->needsScreenPermission(); }));
  if (!brand_.has("--no-hotkey")) {
    // Alt+Shift+N; the press only schedules the work, the grab's reader returns at once. On the
    // setup's first-take page it starts the test take instead.
    hotkey_ = std::make_unique<GlobalHotkey>(
        'n', platform::ui::KeyGrab::Alt | platform::ui::KeyGrab::Shift,
        [this, &loop] {
          loop.async([this] {
            if (!setup_->hotkeyPressed()) controller_->hotkeyPressed();
          });
        },
        loop);
  }
  if (ui_) {
    statusMenu_ = StatusMenu::show(*controller_, loop, [this](StatusMenu::Action action) {
      switch (action) {
        case StatusMenu::Action::record: controller_->hotkeyPressed(); break;
        case StatusMenu::Action::show: controller_->showReady(); break;
        case StatusMenu::Action::openFolder: openRecordingsFolder(); break;
        case StatusMenu::Action::quit: quit("the menu"); break;
        case StatusMenu::Action::recordArea: controller_->pickArea(true); break;
        case StatusMenu::Action::studio: showStudio(); break;
        case StatusMenu::Action::setup: setup_->show(); break;
      }
    });
  }
  // The model manifest is read again and missing models start downloading; failures show in
  // the models' states.
  ModelStore::shared().refreshAndDownload();
  if (ui_) setup_->launched();
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
  trace(openURLsLine(urls));
  if (rpcMode_) return;
  for (const auto& url : urls) {
    const auto command = urlCommand(url);
    if (!command) continue;
    switch (*command) {
      case UrlCommand::record:
      case UrlCommand::toggle: controller_->hotkeyPressed(); break;
      case UrlCommand::show:
        if (controller_->phase() == RecorderController::Phase::idle) controller_->showReady();
        break;
      case UrlCommand::stop: controller_->stop(); break;
      case UrlCommand::studio: showStudio(); break;
    }
  }
}

void AppDelegate::pickOnScreen(std::function<void(std::optional<RecorderController::Desktop::Picked>)> done) {
  if (!ui_) {
    trace("record picker: no user interface in this run mode");
    return done(std::nullopt);
  }
  capture_overlay::choose(false, true, [done = std::move(done)](std::optional<capture_overlay::Choice> choice) {
    if (!choice) return done(std::nullopt);
    done(RecorderController::Desktop::Picked{choice->target, std::move(choice->pick)});
  });
}

void AppDelegate::openRecordingsFolder() {
  const std::string folder = ReelhouseFolder::ensure().string();
  auto* loop = platform::MainLoop::current();
  platform::openFolder(folder, [this, loop, folder](std::optional<std::string> failure) {
    if (!failure) return;
    trace("open folder " + folder + " failed: " + *failure);
    // Without a file manager the user still learns where the takes are (the delegate lives as
    // long as the loop).
    loop->async([this, folder] {
      if (statusMenu_)
        statusMenu_->tell("Recordings folder",
                          "No file manager is set up to open folders here. Your recordings are in " + folder);
    });
  });
}

void AppDelegate::showStudio() {
  if (control_) control_->studio().show();  // a refusal only beeps
}

void AppDelegate::openInNext(const std::filesystem::path& screenMovie) {
  if (!brand_.opensTakeInNext) return;
  const std::string target = nextURL(screenMovie);
  trace("open " + target);
  // Only an installed editor takes the link; without one it is traced and the island keeps "Saved".
  platform::openRegisteredURL(target, [target](std::optional<std::string> failure) {
    if (failure) trace("open " + target + " failed: " + *failure);
  });
}

}  // namespace recorder
