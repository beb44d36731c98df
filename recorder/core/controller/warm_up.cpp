// The warm-up: start the wanted sources, wait until each delivers, give up on a camera that
// does not come, open the take in advance and become ready; and the ways back to idle.
#include <cmath>
#include <utility>

#include "recorder/capture/devices/system_queries.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/base/foundation/record_hotkey.h"
#include "recorder/core/take/take_recovery.h"

namespace recorder {

namespace {
bool containsCaseInsensitive(std::string text, std::string needle) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(needle) != std::string::npos;
}

// The camera's shape as the camera source is asked for it (only studio takes ask for one).
// Without screen access a screen take cannot start; setup is where the user allows it.
constexpr const char* kNoScreenAccess =
    "Orvanta Recorder can't see your screen yet \u2014 allow it in the setup window.";

std::optional<double> cameraShape(RecorderController::Mode mode, std::optional<FrameAspect> aspect) {
  if (mode != RecorderController::Mode::studio || !aspect) return std::nullopt;
  if (*aspect == FrameAspect::portrait) return 0.5625;
  if (*aspect == FrameAspect::square) return 1.0;
  return std::nullopt;
}
}  // namespace

void RecorderController::warm(bool autoRoll) {
  if (phase() == Phase::idle) {
    // A new take begins: the last one's "Saved" or save failure is no longer news, and whatever
    // the status says from here on is about this warm-up.
    published_.status.set(std::nullopt);
    saveFailure_.reset();
  }
  if (mode() != Mode::screen) {
    warmUp(autoRoll);
    return;
  }
  withScreenAccess([this, autoRoll](bool allowed) {
    // On a first run the answer comes later, possibly after the take that an earlier warm-up
    // prepared has rolled: that take is left alone.
    if (phase() == Phase::rolling || phase() == Phase::finalizing) {
      trace("warm: a take is " + std::string(rawValue(phase())) + "; the change applies to the next take");
      return;
    }
    if (allowed) {
      warmUp(autoRoll);
      return;
    }
    trace("warm: no Screen Recording permission \u2192 setup");
    capture("screen_permission_missing", {{"source", rollSource_}});
    // The request that asked for the take learns why nothing starts.
    platform::spawn(loop_, refuseWithoutScreen(generation_, life_.watch()));
  });
}

void RecorderController::withScreenAccess(std::function<void(bool allowed)> then) {
  if (deps_.screenAccess->probed() || deps_.defaults->boolValue("setupScreenRequested")) {
    then(true);
    return;
  }
  // A first run: asking the display server may wait, so the main loop goes on meanwhile.
  platform::spawn(loop_, askScreenAccess(deps_.screenAccess->preflightQuestion(), life_.watch(), std::move(then)));
}

platform::Task<> RecorderController::askScreenAccess(std::function<bool()> preflight, platform::Lifetime::Watch life,
                                                     std::function<void(bool allowed)> then) {
  bool allowed = false;
  try {
    // Named, not a temporary of the co_await (GCC 12 may destroy those twice).
    auto ask = [preflight = std::move(preflight)] { return preflight(); };
    allowed = co_await askSystem(std::move(ask));
  } catch (const std::exception& error) {
    trace(std::string("screen preflight failed: ") + error.what());
  }
  if (life.ended()) co_return;
  then(allowed);
}

void RecorderController::warmUp(bool autoRoll) {
  const Mode m = mode();
  const int64_t generation = ++generation_;
  published_.autoRoll.set(autoRoll || (published_.autoRoll.get() && phase() == Phase::warming));
  discardPrepared();
  setPhase(Phase::warming);
  published_.status.set(std::nullopt);
  published_.cameraWarning.set(std::nullopt);
  published_.micWarning.set(std::nullopt);
  published_.startingNote.set(std::nullopt);

  const Settings want = effective();
  screenLive_ = m == Mode::studio;
  cameraLive_ = !want.camera;
  micLive_ = !want.microphone;

  uint32_t display = resolvedDisplayID();
  std::optional<platform::Rect> crop;
  if (m == Mode::screen) {
    if (auto current = area()) {
      followingArea_ = true;
      setArea(deps_.desktop.currentArea(*current));
      followingArea_ = false;
      if (auto now = area()) {
        display = now->displayID;
        crop = now->rect;
        if (now->windowID && autoRoll) deps_.desktop.raise(*now);
      } else {
        trace("record area: window gone \u2192 whole display");
      }
    }
    if (onShow) onShow(display);
  }
  if (auto front = deps_.desktop.frontmostProcess()) frontApp_ = front;

  if (m == Mode::screen && autoRoll && want.hideOtherApps.value_or(false)) {
    std::optional<int32_t> keep = frontApp_;
    if (auto a = area(); a && a->pid) keep = a->pid;
    life_.async([this, generation, keep] {
      if (generation != generation_) return;
      if (phase() == Phase::warming || phase() == Phase::ready) deps_.desktop.hideOthers(keep);
    });
  }

  // The warm-up's own source callbacks; each falls silent once a newer warm-up has begun.
  av_->onCameraLive = life_.bindAsync([this, generation] {
    if (generation != generation_) return;
    trace("camera live: " + av_->cameraState().cameraName.value_or("?"));
    sourceLive(Source::camera, generation);
  });
  av_->onMicLive = life_.bindAsync([this, generation] { sourceLive(Source::mic, generation); });
  av_->onCameraUnavailable =
      life_.bindAsync([this, generation](const std::string& message) { cameraFailed(message, generation); });
  av_->onMicUnavailable =
      life_.bindAsync([this, generation](const std::string& message) { micFailed(message, generation); });

  // The screen starts after `warm` returns, on the take queue.
  life_.async([this, generation, m, display, crop, systemAudio = want.systemAudio] {
    if (generation != generation_) return;
    if (m == Mode::studio) {
      stopScreen();
    } else {
      startScreen(generation, display, crop, systemAudio);
    }
  });

  if (want.camera) {
    after(0.6, [this, generation] {
      if (generation != generation_ || phase() != Phase::warming || cameraLive_) return;
      const auto name = av_->cameraState().cameraName;
      published_.startingNote.set(name && containsCaseInsensitive(*name, "iphone") ? "Waking phone camera\u2026"
                                                                                   : "Starting camera\u2026");
    });
  }
  if (!want.camera && !want.microphone) {
    av_->stop();
  } else {
    av_->start(want.cameraID, want.camera, want.microphoneID, want.microphone, cameraShape(m, want.studioAspect));
  }

  after(2.0, [this, generation] {
    if (generation == generation_ && phase() == Phase::warming && screenLive_ && cameraLive_) becomeReady();
  });
  giveUp(6.0, generation, false);
}

void RecorderController::startScreen(int64_t generation, uint32_t displayID, std::optional<platform::Rect> crop,
                                     bool systemAudio) {
  // Setting up the stream waits on the display server; a failure comes back to the main loop.
  auto failed = life_.bindAsync([this, generation](const std::string& message) {
    if (generation != generation_) return;
    trace("screen start failed: " + message);
    platform::spawn(loop_, refuseWithoutScreen(generation, life_.watch()));
  });
  takeQueue().async([screen = screen_, started = screenGeneration_, generation, displayID, crop, systemAudio,
                     failed = std::move(failed)] {
    try {
      started->store(generation);
      screen->start(displayID, crop, systemAudio);
    } catch (const std::exception& error) {
      failed(error.what());
    }
  });
}

void RecorderController::stopScreen() {
  takeQueue().async([screen = screen_] { screen->stop(); });
}

platform::Task<> RecorderController::refuseWithoutScreen(int64_t generation, platform::Lifetime::Watch life) {
  std::optional<std::string> display;
  try {
    // Named, not a temporary of the co_await (GCC 12 may destroy those twice).
    auto ask = deps_.screenAccess->unopenableDisplayQuestion();
    display = co_await askSystem(std::move(ask));
  } catch (const std::exception& error) {
    trace(std::string("display check failed: ") + error.what());
  }
  if (life.ended() || generation != generation_) co_return;
  if (display) {
    // Setup cannot help here: it would need the display itself.
    fail(display->empty() ? std::string("Orvanta Recorder can't open a display \u2014 DISPLAY is not set.")
                          : "Orvanta Recorder can't open the display " + *display +
                                " \u2014 start its X server, or set DISPLAY to one that runs.");
    co_return;
  }
  fail(kNoScreenAccess);
  if (onNeedsScreenPermission) onNeedsScreenPermission();
}

void RecorderController::giveUp(double seconds, int64_t generation, bool second) {
  after(seconds, [this, generation, second] {
    if (generation != generation_ || phase() != Phase::warming || !screenLive_) return;
    if (cameraLive_) {
      becomeReady();
      return;
    }
    const CameraMicSource::CameraState camera = av_->cameraState();
    if (!second && camera.isContinuity) {
      giveUp(4.0, generation, true);
      return;
    }
    std::string text = camera.cameraName ? *camera.cameraName + " " : std::string("Camera ");
    if (mode() == Mode::screen && !micLive_) {
      // Neither came (a webcam with its microphone unplugged): a take without both would wait
      // for the microphone for ever. The warm-up gives up; the next request starts afresh.
      fail(text +
           "and the microphone didn't start \u2014 pick others with the arrows by the camera and the "
           "microphone, or switch them off");
      return;
    }
    text += "didn't start \u2014 ";
    text += mode() == Mode::studio
                ? "pick another camera at the top"
                : std::string("pick another with the arrow by the camera, or ") + kRecordHotkey + " records without it";
    cameraFailed(text, generation);
  });
}

void RecorderController::sourceLive(Source source, int64_t generation) {
  if (generation != generation_ || phase() != Phase::warming) return;
  switch (source) {
    case Source::screen: screenLive_ = true; break;
    case Source::camera: cameraLive_ = true; break;
    case Source::mic: micLive_ = true; break;
  }
  logPhase("source live");
  if (screenLive_ && cameraLive_ && micLive_) becomeReady();
}

void RecorderController::cameraFailed(const std::string& message, int64_t generation) {
  if (generation != generation_ || !effective().camera) return;
  if (phase() == Phase::rolling) {
    // The take goes on; what the camera gave so far stays in its movie.
    trace("Camera unavailable: " + message);
    capture("camera_unavailable", {{"kind", "failed"}});
    published_.cameraWarning.set(message);
    return;
  }
  if (phase() != Phase::warming && phase() != Phase::ready) return;
  trace("Camera unavailable: " + message);
  std::string kind = "timeout";
  if (message.find("access is off") != std::string::npos) {
    kind = "permission";
  } else if (message.find("lid closed") != std::string::npos) {
    kind = "suspended";
  } else if (message.rfind("No camera", 0) == 0) {
    kind = "none";
  }
  capture("camera_unavailable", {{"kind", kind}});
  published_.cameraWarning.set(message);
  published_.startingNote.set(std::nullopt);
  if (!rpcMode_) published_.autoRoll.set(false);
  cameraLive_ = true;
  if (phase() == Phase::warming && screenLive_ && micLive_) becomeReady();
}

void RecorderController::micFailed(const std::string& message, int64_t generation) {
  if (generation != generation_ || !effective().microphone) return;
  if (phase() != Phase::warming && phase() != Phase::ready && phase() != Phase::rolling) return;
  trace("Microphone unavailable: " + message);
  published_.micWarning.set(message);
  if (phase() != Phase::warming || micLive_) return;
  // The take records without the microphone rather than waiting for it.
  micLive_ = true;
  if (screenLive_ && cameraLive_) becomeReady();
}

platform::Size RecorderController::studioSize(platform::Size camera, std::optional<FrameAspect> aspect) {
  const double r = studioAspectRatio(aspect);
  const double w = camera.width, h = camera.height;
  auto even = [](double v) { return std::max(2.0 * std::floor(v / 2.0), 2.0); };
  if (w / h > r) return {even(h * r), even(h)};
  return {even(w), even(w / r)};
}

void RecorderController::becomeReady() {
  // Once per warm-up: a source that comes live while the take's files open changes nothing.
  if (opening_ == generation_) return;
  published_.startingNote.set(std::nullopt);
  const Settings want = effective();
  const Mode m = mode();
  TakeSession::Plan plan;
  if (m == Mode::screen) {
    // The screen's size and geometry are read on the take queue, after the stream's start.
    plan.systemAudio = want.systemAudio;
    plan.microphone = want.microphone && !micWarning();
    if (want.camera && !cameraWarning()) plan.cameraSize = av_->cameraState().cameraSize;
  } else {
    const auto cameraSize = av_->cameraState().cameraSize;
    if (cameraWarning() || !cameraSize) return;
    plan.screenSize = studioSize(*cameraSize, want.studioAspect);
    const auto display = deps_.displays.main();
    const double scale = display ? display->scale : 2.0;
    const platform::Rect bounds = display ? display->bounds : platform::Rect{};
    plan.geometry = CaptureGeometry(display ? display->id : 0, scale,
                                    {bounds.x * scale, bounds.y * scale, bounds.width * scale, bounds.height * scale},
                                    {0, 0, bounds.width * scale, bounds.height * scale});
    plan.microphone = want.microphone;
    plan.face = true;
  }
  opening_ = generation_;
  platform::spawn(loop_, openTake(generation_, std::move(plan)));
}

platform::Task<> RecorderController::openTake(int64_t generation, TakeSession::Plan plan) {
  const platform::Lifetime::Watch life = life_.watch();
  platform::MainLoop& loop = loop_;
  const std::shared_ptr<ScreenSource> screen = screen_;
  const TakeSession::Services services = deps_.takeServices;
  std::shared_ptr<TakeSession> session;
  std::string failure;
  // Opening the files and the encoders waits on the disk: it runs on the take queue.
  co_await platform::resumeOn(takeQueue());
  try {
    if (!plan.face) {
      if (!screen->geometry()) throw std::runtime_error("No display geometry");
      plan.screenSize = screen->outputSize();
      plan.geometry = *screen->geometry();
    }
    const std::filesystem::path folder = ReelhouseFolder::ensure();
    TakeRecovery::recoverInBackground(folder);  // what earlier takes left behind
    // A session's end joins its writers' and recorders' threads and hands freed memory back to
    // the system: wherever its last holder lets it go, it goes on the take queue.
    session = std::shared_ptr<TakeSession>(new TakeSession(folder, plan, services),
                                           [](TakeSession* ended) { takeQueue().async([ended] { delete ended; }); });
    std::weak_ptr<ScreenSource> weakScreen = screen;
    session->screenFrameSource = [weakScreen]() -> std::optional<platform::SampleBuffer> {
      if (auto s = weakScreen.lock()) return s->latest();
      return std::nullopt;
    };
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_await platform::resumeOn(loop);
  const bool current = !life.ended() && generation == generation_ && phase() == Phase::warming;
  if (!current) {
    // A newer warm-up, a failure or a dismissal came first: the take is not wanted any more.
    if (session) takeQueue().async([session] { session->discard(); });
    co_return;
  }
  opening_.reset();
  if (!session) {
    fail(failure);
    co_return;
  }
  prepared_ = std::move(session);
  setPhase(Phase::ready);
  if (autoRoll()) roll();
}

void RecorderController::discardPrepared() {
  if (prepared_) takeQueue().async([session = std::move(prepared_)] { session->discard(); });
  prepared_.reset();
}

void RecorderController::fail(const std::string& message) {
  trace("fail: " + message);
  published_.status.set(message);
  if (onFailure) onFailure(message);
  const Phase p = phase();
  if (p != Phase::warming && p != Phase::ready) return;
  discardPrepared();
  ++generation_;
  setPhase(Phase::idle);
  life_.async([this] { stopScreen(); });
  av_->stop();
}

void RecorderController::dismiss() {
  trace("dismiss");
  const Phase p = phase();
  if (p == Phase::rolling || p == Phase::finalizing) return;
  ++generation_;
  discardPrepared();
  published_.startingNote.set(std::nullopt);
  setPhase(Phase::idle);
  setMode(Mode::screen);
  coolDown();
}

void RecorderController::coolDown() {
  life_.async([this] { stopScreen(); });
  av_->stop();
  mic_.level.set(0.0f);
  if (rpcMode_) return;
  const auto s = status();
  const double delay = s && s->rfind("Saved", 0) == 0 ? 1.4 : 0.0;
  after(delay, [this] {
    if (phase() != Phase::idle) return;
    // A save failure stays readable (the control API's status) until the next take starts.
    if (status() != saveFailure_) published_.status.set(std::nullopt);
    if (onHide) onHide();
  });
}

bool RecorderController::hasDisplay(uint32_t id) const { return deps_.displays.with(id).has_value(); }

uint32_t RecorderController::resolvedDisplayID() const {
  if (auto id = settings().displayID)
    if (deps_.displays.with(*id)) return *id;
  if (auto display = deps_.displays.underMouse()) return display->id;
  if (auto display = deps_.displays.main()) return display->id;
  return 0;
}

}  // namespace recorder
