#include "recorder/ui/setup/model/setup.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/core/data/json.h"
#include "platform/core/process/child_process.h"
#include "platform/core/error.h"
#include "recorder/base/foundation/trace.h"
#include "speech/recognition/asr_models.h"

namespace recorder {

namespace {

constexpr const char* kCompletedVersion = "setupCompletedVersion";
constexpr const char* kResumeStep = "setupResumeStep";
constexpr const char* kScreenRelaunched = "setupScreenRelaunched";
constexpr const char* kScreenRequested = "setupScreenRequested";
constexpr const char* kCameraSkipped = "setupCameraSkipped";

int64_t integerValue(const platform::UserDefaults& defaults, const std::string& key) {
  const auto value = defaults.value(key);
  return value ? platform::jsonInteger(*value).value_or(0) : 0;  // a number out of range counts as absent
}

Setup::Access deviceAccess(Authorization authorization) {
  switch (authorization) {
    case Authorization::authorized: return Setup::Access::granted;
    case Authorization::notDetermined: return Setup::Access::notDetermined;
    case Authorization::denied: return Setup::Access::denied;
    case Authorization::absent: return Setup::Access::absent;
  }
  return Setup::Access::denied;
}

bool spawnChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                std::string& error) {
  try {
    platform::ChildProcess::spawn(executable, arguments, {});
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace

const char* const Setup::relaunchScript = "sleep 0.7; exec \"$0\" \"$@\"";

std::string Setup::text(Step step) {
  switch (step) {
    case Step::permissions: return "permissions";
    case Step::models: return "models";
    case Step::account: return "account";
    case Step::claude: return "claude";
    case Step::firstTake: return "firstTake";
  }
  return "permissions";
}

const std::vector<Setup::Step>& Setup::flow() {
  static const std::vector<Step> steps{Step::permissions, Step::models, Step::claude, Step::firstTake};
  return steps;
}

bool Setup::State::permissionsReady() const { return screen == Access::granted && microphone == Access::granted; }

bool Setup::State::permissionsDone() const {
  return permissionsReady() && (camera == Access::granted || cameraSkipped);
}

std::optional<Setup::Permission> Setup::State::active() const {
  if (microphone != Access::granted) return Permission::microphone;
  if (camera != Access::granted && !cameraSkipped) return Permission::camera;
  if (screen != Access::granted) return Permission::screen;
  return std::nullopt;
}

Setup::Setup(Environment environment, bool preview)
    : environment_(std::move(environment)), preview_(preview), life_(environment_.loop) {
  if (!environment_.analytics) environment_.analytics = Analytics::disabled();
  if (!environment_.spawn) environment_.spawn = spawnChild;
  state_.cameraSkipped = environment_.defaults.boolValue(kCameraSkipped);
  state_.account = environment_.account;
  published_.set(state_);
  environment_.permissions.onChange = life_.bind([this] { refresh(); });
  refresh();
  if (preview_) return;

  // Resume where the user stopped: the stored value is the step's raw value plus one.
  std::optional<Step> resumed;
  switch (integerValue(environment_.defaults, kResumeStep)) {
    case 1: resumed = state_.permissionsDone() ? Step::models : Step::permissions; break;
    case 2: resumed = Step::models; break;
    case 3: resumed = Step::claude; break;  // the account step is never entered
    case 4: resumed = Step::claude; break;
    case 5: resumed = Step::firstTake; break;
    default: break;
  }
  if (!resumed) return;
  setStep(state_.permissionsReady() ? *resumed : Step::permissions);
  trace("setup: resuming at " + text(state_.step));
}

Setup::~Setup() {
  life_.end();
  environment_.permissions.onChange = nullptr;
}

bool Setup::shouldShowAtLaunch(platform::UserDefaults& defaults, Permissions& permissions,
                               const std::filesystem::path& speechModelFolder) {
  if (integerValue(defaults, kCompletedVersion) < 1) return true;
  if (!permissions.screenPreflight()) return true;
  if (permissions.authorization(MediaType::audio) != Authorization::authorized) return true;
  if (!auralith::AsrModels::modelsExist(speechModelFolder, auralith::AsrModelVersion::v3)) return true;
  return integerValue(defaults, kResumeStep) > 0;
}

bool Setup::shouldShowAtLaunch(platform::UserDefaults& defaults, Permissions& permissions) {
  return shouldShowAtLaunch(defaults, permissions,
                            auralith::AsrModels::defaultCacheDirectory(auralith::AsrModelVersion::v3));
}

bool Setup::screenRelaunched() const { return environment_.defaults.boolValue(kScreenRelaunched); }

template <class F>
void Setup::mutate(F&& change) {
  State next = state_;
  change(next);
  if (next == state_) return;
  const bool stepChanged = next.step != state_.step;
  state_ = std::move(next);
  if (stepChanged) storeStep();
  published_.set(state_);
}

void Setup::storeStep() {
  if (preview_) return;
  environment_.defaults.set(kResumeStep, static_cast<int>(state_.step) + 1);
}

void Setup::setStep(Step step) {
  mutate([&](State& s) { s.step = step; });
}

void Setup::refresh() {
  const State before = state_;
  auto& permissions = environment_.permissions;
  Access screen = Access::notDetermined;
  if (permissions.screenProbed() || permissions.screenPreflight()) screen = Access::granted;
  else if (environment_.defaults.boolValue(kScreenRequested)) screen = Access::asked;
  const Access microphone = deviceAccess(permissions.authorization(MediaType::audio));
  const Access camera = deviceAccess(permissions.authorization(MediaType::video));
  mutate([&](State& s) {
    s.screen = screen;
    s.microphone = microphone;
    s.camera = camera;
  });

  if (screen == Access::asked) {
    permissions.probeScreen(life_.bind([this](bool passed) {
      if (passed) refresh();
    }));
  }
  if (state_.screen == Access::granted) cancelRestart();
  auto becameGranted = [](Access was, Access now) { return was != Access::granted && now == Access::granted; };
  if (becameGranted(before.camera, state_.camera) && useCamera) useCamera(true);
  if (becameGranted(before.camera, state_.camera) || becameGranted(before.microphone, state_.microphone) ||
      becameGranted(before.screen, state_.screen)) {
    if (!state_.screenInSettings && !activeApplication()) bringForward();
  }
}

void Setup::startPolling() {
  if (poll_.isActive()) return;
  poll_ = environment_.loop.scheduleTimer(pollInterval, life_.bind([this] { refresh(); }));
}

void Setup::stopPolling() { poll_.cancel(); }

void Setup::go(int delta) {
  const auto& steps = flow();
  const auto at = std::find(steps.begin(), steps.end(), state_.step);
  if (at == steps.end()) return;
  const auto target = (at - steps.begin()) + delta;
  if (target < 0 || target >= static_cast<std::ptrdiff_t>(steps.size())) return;
  setStep(steps[target]);
  environment_.analytics->capture("setup_step", {{"step", text(state_.step)}});
}

void Setup::request(MediaType type) {
  const bool audio = type == MediaType::audio;
  const Authorization now = environment_.permissions.authorization(type);
  // Without a device there is nothing to open in the settings: asking looks again.
  if (now != Authorization::notDetermined && now != Authorization::absent) {
    openSettings(audio ? "Privacy_Microphone" : "Privacy_Camera");
    return;
  }
  environment_.analytics->capture("setup_permission_prompt", {{"kind", std::string(audio ? "microphone" : "camera")}});
  environment_.permissions.requestAccess(type, life_.bind([this] {
    refresh();
    if (window && window->visible()) window->bringToFront();
  }));
}

void Setup::openSettings(const std::string& anchor) { environment_.permissions.openSettings(anchor); }

void Setup::skipCamera() {
  mutate([](State& s) { s.cameraSkipped = true; });
  if (!preview_) environment_.defaults.set(kCameraSkipped, true);
  if (useCamera) useCamera(false);
  environment_.analytics->capture("setup_camera_skipped", {});
}

void Setup::requestScreen() {
  auto& permissions = environment_.permissions;
  if (permissions.screenProbed() || permissions.screenPreflight()) {
    refresh();
    return;
  }
  const bool first = !environment_.defaults.boolValue(kScreenRequested);
  permissions.registerScreen();
  mutate([](State& s) { s.screenInSettings = true; });
  environment_.analytics->capture("setup_screen_drag_shown", {{"first", first}});
  if (environment_.dragToAllow) {
    environment_.dragToAllow(first, [analytics = environment_.analytics, done = life_.bind([this](bool dropped) {
                               mutate([](State& s) { s.screenInSettings = false; });
                               refresh();
                               if (window && window->visible()) window->bringToFront();
                               if (dropped || state_.screen == Access::asked) confirmScreen(dropped);
                             })](bool dropped) {
      analytics->capture("setup_screen_drag_done", {{"dropped", dropped}});
      done(dropped);
    });
  }
  refresh();
}

void Setup::confirmScreen(bool switchedOn) {
  const auto deadline = nowNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(confirmWindow).count();
  confirmStep(deadline, switchedOn);
}

void Setup::confirmStep(int64_t deadlineNs, bool switchedOn) {
  auto finished = [this, switchedOn] {
    refresh();
    if (state_.screen != Access::granted && switchedOn) startRestartCountdown();
  };
  if (nowNanoseconds() >= deadlineNs) {
    finished();
    return;
  }
  environment_.permissions.probeScreen(life_.bind([this, deadlineNs, switchedOn, finished](bool passed) {
    if (passed) {
      finished();
      return;
    }
    life_.asyncAfter(confirmProbeInterval, [this, deadlineNs, switchedOn] { confirmStep(deadlineNs, switchedOn); });
  }));
}

void Setup::startRestartCountdown() {
  if (restartTimer_.isActive() || state_.screen == Access::granted) return;
  trace("setup: Screen Recording is on but not visible to this process; restarting in 3 s");
  mutate([](State& s) { s.restartIn = 3; });
  restartTimer_ = environment_.loop.scheduleTimer(restartTick, life_.bind([this] { restartTicked(); }));
}

void Setup::restartTicked() {
  if (!state_.restartIn) return;
  if (*state_.restartIn < 2) {
    relaunch();
    return;
  }
  mutate([](State& s) { s.restartIn = *s.restartIn - 1; });
}

void Setup::cancelRestart() {
  restartTimer_.cancel();
  restartTimer_ = {};
  mutate([](State& s) { s.restartIn.reset(); });
}

std::vector<std::string> Setup::relaunchArguments(const std::filesystem::path& program,
                                                  const std::vector<std::string>& launchArguments) {
  std::vector<std::string> arguments{"-c", relaunchScript, program.string()};
  for (const auto& argument : launchArguments)
    if (argument != "--reset-onboarding") arguments.push_back(argument);
  return arguments;
}

void Setup::relaunch() {
  cancelRestart();
  environment_.analytics->capture("setup_relaunch", {});
  if (!preview_) environment_.defaults.set(kResumeStep, static_cast<int>(state_.step) + 1);
  std::string error;
  if (!environment_.spawn("/bin/sh", relaunchArguments(environment_.program, environment_.launchArguments), error)) {
    // Quitting now would leave the user with no recorder at all; the page keeps offering the
    // restart by hand.
    trace("relaunch for Screen Recording failed: " + error);
    return;
  }
  if (!preview_) environment_.defaults.set(kScreenRelaunched, true);
  trace("relaunching for Screen Recording");
  if (environment_.terminate) environment_.terminate();
}

void Setup::startTestTake(bool autoStop) {
  environment_.analytics->capture("setup_test_take", {{"hotkey", !autoStop}});
  complete();
  if (finish) finish();
  if (recordTestTake) recordTestTake(autoStop);
}

void Setup::complete() {
  if (preview_) return;
  environment_.defaults.set(kCompletedVersion, 1);
  environment_.defaults.remove(kResumeStep);
  environment_.defaults.remove(kScreenRelaunched);
}

void Setup::bringForward() {
  if (window && window->visible()) window->bringToFront();
}

int64_t Setup::nowNanoseconds() const {
  return (environment_.clock ? *environment_.clock : platform::MonotonicClock::shared()).nowNanoseconds();
}

bool Setup::activeApplication() const { return environment_.applicationActive && environment_.applicationActive(); }

}  // namespace recorder
