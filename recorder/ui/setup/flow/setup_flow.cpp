#include "recorder/ui/setup/flow/setup_flow.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/core/files/user_defaults.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/setup/drag/card_panel.h"
#include "recorder/ui/setup/drag/drag_to_allow.h"
#include "recorder/ui/setup/drag/x11_drag_desktop.h"
#include "recorder/ui/setup/model/setup.h"
#include "recorder/ui/setup/model/test_take_stop.h"
#include "recorder/ui/setup/permissions/linux_permissions.h"
#include "recorder/ui/setup/views/setup_window.h"
#include "recorder/services/sharing/share_credentials.h"
#include "recorder/services/transcription/engine/speech_model.h"
#include "recorder/services/transcription/model_store/model_store.h"

namespace recorder {

namespace {

// The running program, for the relaunch and as what the card offers for dragging.
std::filesystem::path programPath(const std::vector<std::string>& arguments) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self;
  return arguments.empty() ? std::filesystem::path() : std::filesystem::path(arguments.front());
}

}  // namespace

struct SetupFlow::Drag {
  Drag(SetupFlow& flow)
      : desktop(
            flow.permissions(),
            [&flow] {
              if (!flow.window_ || !flow.window_->visible()) return false;
              flow.window_->window().hide();
              return true;
            },
            [&flow] {
              if (flow.window_) flow.window_->show();
            }),
        helper(flow.options_.loop, platform::MonotonicClock::shared(), desktop,
               [&flow]() -> std::unique_ptr<DragToAllow::Card> {
                 return CardPanel::make(flow.options_.loop, programPath(flow.options_.arguments));
               }) {}
  X11DragDesktop desktop;
  DragToAllow helper;
};

SetupFlow::SetupFlow(Options options)
    : options_(std::move(options)),
      disabled_(std::find(options_.arguments.begin(), options_.arguments.end(), "--no-setup") !=
                options_.arguments.end()),
      testTakeStop_(std::make_unique<TestTakeStop>(options_.controller, options_.loop)) {}

SetupFlow::~SetupFlow() {
  window_.reset();  // before the model it draws
  setup_.reset();
}

LinuxPermissions& SetupFlow::permissions() {
  if (!permissions_) permissions_ = std::make_unique<LinuxPermissions>(options_.loop, ScreenAccess::shared());
  return *permissions_;
}

void SetupFlow::launched() {
  if (disabled_) return;
  if (Setup::shouldShowAtLaunch(platform::UserDefaults::standard(), permissions())) show();
}

void SetupFlow::makeSetup() {
  drag_ = std::make_unique<Drag>(*this);
  const std::vector<std::string> launchArguments(
      options_.arguments.empty() ? options_.arguments.end() : options_.arguments.begin() + 1, options_.arguments.end());
  Setup::Environment environment{
      .loop = options_.loop, .defaults = platform::UserDefaults::standard(), .permissions = permissions()};
  environment.analytics = options_.analytics;
  environment.account = AccountStore::current();
  environment.dragToAllow = [this](bool mayAsk, std::function<void(bool)> onDone) {
    drag_->helper.openScreenRecording(mayAsk, std::move(onDone));
  };
  environment.program = programPath(options_.arguments);
  environment.launchArguments = launchArguments;
  environment.applicationActive = [this] { return window_ && window_->window().isActive(); };
  environment.terminate = options_.terminate;
  setup_ = std::make_unique<Setup>(std::move(environment));
  setup_->recordTestTake = [this](bool autoStop) {
    if (autoStop) testTakeStop_->arm();
    options_.controller.hotkeyPressed();
  };
  setup_->useCamera = [this](bool on) {
    auto settings = options_.controller.settings();
    if (settings.camera == on) return;
    settings.camera = on;
    options_.controller.setSettings(settings);
  };
  window_ = onboarding::SetupWindow::make(
      *setup_, SpeechModel::shared(), ModelStore::shared(), options_.loop,
      {.controlPort = options_.controlPort, .controlPortTaken = options_.controlPortTaken});
  if (!window_) trace("setup: no display for the setup window");
}

void SetupFlow::show() {
  if (!setup_) makeSetup();
  setup_->refresh();
  setup_->startPolling();
  if (window_) window_->show();
}

void SetupFlow::needsScreenPermission() {
  if (disabled_) {
    trace("needs Screen Recording (setup disabled)");
    return;
  }
  show();
  setup_->setStep(Setup::Step::permissions);
  setup_->requestScreen();
}

bool SetupFlow::hotkeyPressed() {
  if (!setup_ || !window_ || !window_->visible()) return false;
  if (setup_->state().step != Setup::Step::firstTake) return false;
  if (options_.controller.phase() != RecorderController::Phase::idle) return false;
  setup_->startTestTake(false);
  return true;
}

}  // namespace recorder
