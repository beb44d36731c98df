#include "recorder/app/shell/app_delegate.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "recorder/app/composition/composition.h"
#include "platform/core/concurrency/background_work.h"
#include "platform/core/concurrency/main_loop.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "recorder/app/control/control_server.h"
#include "recorder/app/control/rpc_server.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/core/take/take_recovery.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/ui/setup/flow/setup_flow.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/app/shell/global_hotkey.h"
#include "recorder/app/shell/status_menu.h"
#include "recorder/ui/island/island_panel.h"
#include "recorder/ui/studio/views/studio_window.h"
#include "platform/desktop/crash_reporter.h"
#include "platform/ui/ui_loop.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"
#include "recorder/services/transcription/live/live_transcriber.h"

namespace recorder {

AppDelegate::AppDelegate(bool rpcMode, Brand brand) : rpcMode_(rpcMode), brand_(std::move(brand)) {}

AppDelegate::~AppDelegate() = default;

std::string AppDelegate::launchLine(const Brand& brand) {
  return std::string("Launched ") + ORVANTA_BUNDLE_ID + " " + ORVANTA_VERSION + " (" + ORVANTA_BUILD +
         "), executable " + platform::executableBuildID().substr(0, 8) + ", port " + std::to_string(brand.port);
}

void AppDelegate::applicationDidFinishLaunching() {
  trace(launchLine(brand_));
  // Takes an earlier run could not save (a crash, a kill) become saved takes.
  TakeRecovery::recoverInBackground(ReelhouseFolder::ensure());
  const auto& args = brand_.arguments;
  const bool controlOnly = std::find(args.begin(), args.end(), "--control-only") != args.end();
  analytics_ = Analytics::service(Analytics::Configuration::standard(args, ORVANTA_VERSION));
  RecorderController::Dependencies dependencies{.analytics = analytics_, .brand = brand_};
  dependencies.takeServices.makeTranscriber = LiveTranscriber::factory();
  dependencies.desktop.pick = [this](auto done) { pickOnScreen(std::move(done)); };
  controller_ =
      std::make_unique<RecorderController>(rpcMode_, composition::withSystemBackends(std::move(dependencies)));
  signals_.emplace(*platform::MainLoop::current(), [this](int signo) { quitRequested(signo); });

  if (controlOnly) {
    startControl();
    return;
  }
  // The speech model, then the word aligner, warm in the background while the user gets ready.
  platform::spawn(*platform::MainLoop::current(), []() -> platform::Task<> {
    co_await ParakeetEngine::shared().prewarm();
    co_await WordAligner::prewarm();
  }());
  if (rpcMode_) {
    auto options = composition::rpcOptions();
    options.exit = &AppDelegate::exit;
    rpc_ = std::make_unique<RPCServer>(*controller_, std::move(options));
    rpc_->start();
    return;
  }
  startMenuBar();
}

void AppDelegate::startControl() {
  auto environment = composition::controlEnvironment();
  environment.opensTakeInNext = brand_.opensTakeInNext;
  environment.analytics = analytics_;
  // Automated runs play a movie as camera: nobody looks at the studio window.
  environment.studioUnseen = MovieCaptureSystem::fromEnvironment().has_value();
  if (ui_) environment.studioHost = studio::desktopHost(*platform::MainLoop::current());
  control_ = std::make_unique<ControlServer>(*controller_, brand_.port, std::move(environment));
  control_->start();
}

void AppDelegate::quitRequested(int signo) { quit(std::string("SIG") + sigabbrev_np(signo)); }

void AppDelegate::quit(const std::string& reason) {
  if (quitting_) {
    trace("quit requested again (" + reason + "); still saving the take");
    return;
  }
  quitting_ = true;
  trace("quit requested (" + reason + ")");
  if (rpc_) {
    rpc_->shutdown();
  } else {
    quitWatch_ = quitAfterTake(*controller_, &AppDelegate::exit);
  }
}

void AppDelegate::exit(int status) {
  // A take saved just before the quit still gets its filmstrip and poster, and events their requests.
  if (!platform::BackgroundWork::shared().drain(std::chrono::seconds(30)))
    trace("quit: background work (a filmstrip, an analytics event) was still running");
  TraceFile::flush();
  ::_exit(status);
}

}  // namespace recorder
