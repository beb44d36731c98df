// The warm-up: start the wanted sources, wait until each delivers, give up on a camera that
// does not come, open the take in advance and become ready; and the ways back to idle.
#include <cmath>
#include <utility>

#include "recorder/capture/devices/system_queries.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/core/take/take_recovery.h"

namespace recorder {

namespace {
// Without screen access a screen take cannot start; setup is where the user allows it.
constexpr const char* kNoScreenAccess =
    "Orvanta Recorder can't see your screen yet \u2014 allow it in the setup window.";

// How analytics files a camera that is unavailable: one that did not start counts with one that
// sent nothing in time.
std::string cameraTrouble(const platform::Error& error) {
  if (error.is(platform::ReelhouseCode::cameraAccessOff)) return "permission";
  if (error.is(platform::ReelhouseCode::cameraSuspended)) return "suspended";
  if (error.is(platform::ReelhouseCode::noCamera)) return "none";
  return "timeout";
}

// The camera's shape as the camera source is asked for it (only studio takes ask for one).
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
  // The warm-up's wishes are read once screen access is known.
  auto warmUp = [this, autoRoll](bool allowed) {
    const Settings want = effective();
    step(TakeFlow::Event::warm(allowed, autoRoll, mode() == Mode::studio, want.camera, want.microphone,
                               want.hideOtherApps.value_or(false)));
  };
  if (mode() != Mode::screen) {
    warmUp(true);
    return;
  }
  withScreenAccess(std::move(warmUp));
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

void RecorderController::startSources(bool autoRoll) {
  const Mode m = mode();
  const int64_t generation = flow_.generation;
  setPhase(Phase::warming);
  published_.status.set(std::nullopt);
  published_.cameraWarning.set(std::nullopt);
  published_.micWarning.set(std::nullopt);
  published_.startingNote.set(std::nullopt);

  const Settings want = effective();
  screenTarget_ = {resolvedDisplayID(), std::nullopt, want.systemAudio};
  if (m == Mode::screen) {
    if (auto current = area()) {
      followingArea_ = true;
      setArea(deps_.desktop.currentArea(*current));
      followingArea_ = false;
      if (auto now = area()) {
        screenTarget_.displayID = now->displayID;
        screenTarget_.crop = now->rect;
        if (now->windowID && autoRoll) deps_.desktop.raise(*now);
      } else {
        trace("record area: window gone \u2192 whole display");
      }
    }
    events_.show(screenTarget_.displayID);
  }
  if (auto front = deps_.desktop.frontmostProcess()) frontApp_ = front;

  // The warm-up's own client of the sources; an older warm-up's answers are dropped by the flow.
  feed_ = makeFeed();

  // The other applications go and the screen starts after `warm` returns, on the take queue.
  life_.async([this, generation] { step(TakeFlow::Event::of(TakeFlow::Event::Kind::warmUpPosted, generation)); });

  after(0.6, [this, generation] { step(TakeFlow::Event::of(TakeFlow::Event::Kind::noteDue, generation)); });
  if (!want.camera && !want.microphone) {
    av_->stop();
  } else {
    av_->start({want.cameraID, want.camera, want.microphoneID, want.microphone, cameraShape(m, want.studioAspect)},
               feed_);
  }

  after(2.0, [this, generation] { step(TakeFlow::Event::of(TakeFlow::Event::Kind::readyDue, generation)); });
  giveUpAfter(6.0, false);
}

void RecorderController::startScreen() {
  // Setting up the stream waits on the display server, on the screen source's own queue; the
  // answer comes back through the warm-up's feed.
  screen_->start(screenTarget_, feed_);
}

void RecorderController::stopScreen() { screen_->stop(); }

void RecorderController::sourceFailed(CaptureTrack track, const platform::Error& error, int64_t generation) {
  switch (track) {
    case CaptureTrack::screen:
      if (error.is(platform::ReelhouseCode::screenStopped)) {
        step(TakeFlow::Event::failed({Failure::Kind::screenStopped, "Screen capture stopped: " + error.message()},
                                     generation));
      } else {
        step(TakeFlow::Event::sourceFailed(TakeFlow::Source::screen, generation, error.message()));
      }
      break;
    case CaptureTrack::camera:
      step(TakeFlow::Event::sourceFailed(TakeFlow::Source::camera, generation, error.message(), cameraTrouble(error)));
      break;
    case CaptureTrack::microphone:
      step(TakeFlow::Event::sourceFailed(TakeFlow::Source::mic, generation, error.message()));
      break;
    case CaptureTrack::systemAudio:
      // The computer's sound fails with the screen stream, which says so.
      trace("system audio failed: " + error.message());
      break;
  }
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
  if (life.ended()) co_return;
  if (display) {
    // Setup cannot help here: it would need the display itself.
    step(TakeFlow::Event::failed(
        {Failure::Kind::noDisplay, display->empty()
                                       ? std::string("Orvanta Recorder can't open a display \u2014 DISPLAY is not set.")
                                       : "Orvanta Recorder can't open the display " + *display +
                                             " \u2014 start its X server, or set DISPLAY to one that runs."},
        generation));
    co_return;
  }
  step(TakeFlow::Event::failed({Failure::Kind::noScreenAccess, kNoScreenAccess}, generation, /*opensSetup=*/true));
}

void RecorderController::giveUpAfter(double seconds, bool second) {
  after(seconds, [this, generation = flow_.generation, second] {
    const CameraMicSource::CameraState camera = av_->cameraState();
    step(TakeFlow::Event::giveUp(generation, second, camera.isContinuity, camera.cameraName));
  });
}

void RecorderController::warn(TakeFlow::Source source, const std::string& message, const std::string& trouble) {
  if (source == TakeFlow::Source::camera) {
    trace("Camera unavailable: " + message);
    capture("camera_unavailable", {{"kind", trouble}});
    published_.cameraWarning.set(message);
  } else {
    trace("Microphone unavailable: " + message);
    published_.micWarning.set(message);
  }
}

platform::Size RecorderController::studioSize(platform::Size camera, std::optional<FrameAspect> aspect) {
  const double r = studioAspectRatio(aspect);
  const double w = camera.width, h = camera.height;
  auto even = [](double v) { return std::max(2.0 * std::floor(v / 2.0), 2.0); };
  if (w / h > r) return {even(h * r), even(h)};
  return {even(w), even(w / r)};
}

void RecorderController::openTake() {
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
    if (!cameraSize) {
      // A live camera has delivered a picture: its size is known by now.
      trace("studio take: the camera has no picture size yet");
      return;
    }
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
  platform::spawn(loop_, openTask(flow_.generation, std::move(plan)));
}

platform::Task<> RecorderController::openTask(int64_t generation, TakeSession::Plan plan) {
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
      const std::optional<CaptureGeometry> geometry = screen->geometry();
      if (!geometry) throw std::runtime_error("No display geometry");
      plan.screenSize = screen->outputSize();
      plan.geometry = *geometry;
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
  if (life.ended()) {
    // The controller went meanwhile: nobody wants the take.
    if (session) takeQueue().async([session] { session->discard(); });
    co_return;
  }
  if (!session) {
    TakeFlow::Event failed = TakeFlow::Event::of(TakeFlow::Event::Kind::takeOpenFailed, generation);
    failed.message = failure;
    step(failed);
    co_return;
  }
  step(TakeFlow::Event::of(TakeFlow::Event::Kind::takeOpened, generation), std::move(session));
}

void RecorderController::discardPrepared() {
  if (prepared_) takeQueue().async([session = std::move(prepared_)] { session->discard(); });
  prepared_.reset();
}

void RecorderController::fail(const Failure& failure) { step(TakeFlow::Event::failed(failure)); }

void RecorderController::dismiss() {
  trace("dismiss");
  step(TakeFlow::Event::of(TakeFlow::Event::Kind::dismiss));
}

void RecorderController::coolDown() {
  setPhase(Phase::idle);
  life_.async([this] { stopScreen(); });
  av_->stop();
  mic_.level.set(0.0f);
  if (rpcMode_) return;
  const auto s = status();
  const double delay = s && s->kind == Status::Kind::saved ? 1.4 : 0.0;
  after(delay, [this] { step(TakeFlow::Event::of(TakeFlow::Event::Kind::hideDue)); });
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
