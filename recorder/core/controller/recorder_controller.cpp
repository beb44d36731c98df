// The controller's model: construction, the sources' answers, the property observers and the
// triggers. The warm-up is in warm_up.cpp, the roll and pauses in rolling.cpp, the end of a take
// in stopping.cpp.
#include "recorder/core/controller/recorder_controller.h"

#include <unistd.h>

#include <cctype>
#include <cmath>

#include <utility>

#include "recorder/base/foundation/host_clock.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/sharing/service_live_share.h"

namespace recorder {

std::string_view rawValue(RecorderController::Phase phase) {
  switch (phase) {
    case RecorderController::Phase::idle: return "idle";
    case RecorderController::Phase::warming: return "warming";
    case RecorderController::Phase::ready: return "ready";
    case RecorderController::Phase::rolling: return "rolling";
    case RecorderController::Phase::finalizing: return "finalizing";
  }
  return "idle";
}

std::string_view rawValue(RecorderController::Mode mode) {
  return mode == RecorderController::Mode::studio ? "studio" : "screen";
}

namespace {
bool containsCaseInsensitive(std::string text, std::string needle) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(needle) != std::string::npos;
}

RecorderController::Dependencies completed(RecorderController::Dependencies d) {
  if (!d.loop) d.loop = platform::MainLoop::current();
  if (!d.clock) d.clock = &HostClock::clock();
  if (!d.wallNow) d.wallNow = [] { return std::chrono::system_clock::now(); };
  if (!d.defaults) d.defaults = &platform::UserDefaults::standard();
  if (!d.analytics) d.analytics = Analytics::disabled();
  if (!d.sharing.makeLiveShare) d.sharing.makeLiveShare = ServiceLiveShare::factory();
  if (!d.sharing.sendTranscript) d.sharing.sendTranscript = ServiceLiveShare::sendTranscript;
  return d;
}
}  // namespace

RecorderController::RecorderController(bool rpcMode, Dependencies dependencies)
    : rpcMode_(rpcMode),
      deps_(completed(std::move(dependencies))),
      loop_(*deps_.loop),
      life_(loop_),
      clock_(*deps_.clock),
      screen_(deps_.screen),
      av_(deps_.av) {
  published_.settings.set(Settings::load(*deps_.defaults, av_->cameraPresent()));
  flow_.rpcMode = rpcMode;
  const Settings want = effective();
  flow_.wantsCamera = want.camera;
  flow_.wantsMic = want.microphone;
}

RecorderController::~RecorderController() {
  life_.end();
  // The sources may outlive the controller: they hand nothing more to its take, which then ends
  // (on the take queue) with the controller's last hold on it.
  if (feed_) feed_->record(nullptr);
}

std::shared_ptr<TakeFeed> RecorderController::makeFeed() {
  const int64_t generation = flow_.generation;
  return std::make_shared<TakeFeed>(TakeFeed::Owner{
      .started = life_.bindAsync([this, generation](CaptureTrack track) { sourceStarted(track, generation); }),
      .failed = life_.bindAsync([this, generation](CaptureTrack track, const platform::Error& error) {
        sourceFailed(track, error, generation);
      }),
      .micLevel = life_.bindAsync([this](float level) {
        const double now = nowSeconds();
        if (now - lastLevelAt_ > 0.05) {
          lastLevelAt_ = now;
          mic_.level.set(level);
        }
      }),
  });
}

void RecorderController::sourceStarted(CaptureTrack track, int64_t generation) {
  switch (track) {
    case CaptureTrack::screen: step(TakeFlow::Event::sourceLive(TakeFlow::Source::screen, generation)); break;
    case CaptureTrack::camera:
      trace("camera live: " + av_->cameraState().cameraName.value_or("?"));
      step(TakeFlow::Event::sourceLive(TakeFlow::Source::camera, generation));
      break;
    case CaptureTrack::microphone: step(TakeFlow::Event::sourceLive(TakeFlow::Source::mic, generation)); break;
    case CaptureTrack::systemAudio: break;  // a take does not wait for the computer's sound
  }
}

void RecorderController::step(const TakeFlow::Event& event, std::shared_ptr<TakeSession> opened) {
  TakeFlow::Step next = TakeFlow::step(flow_, event);
  if (next.effects.empty() && next.state == flow_) {
    // What the flow drops is traced with its reason, so no failure vanishes unseen.
    if (!event.message.empty())
      trace(std::string(rawValue(event.kind)) + " changes nothing while " + std::string(rawValue(phase())) + ": " +
            event.message);
    return;
  }
  const TakeFlow::State was = std::exchange(flow_, std::move(next.state));
  published_.autoRoll.set(flow_.autoRoll);
  if (flow_.phase == was.phase && flow_.generation == was.generation &&
      (flow_.screenLive != was.screenLive || flow_.cameraLive != was.cameraLive || flow_.micLive != was.micLive))
    logPhase(std::string(rawValue(event.source)) + " live");
  for (const TakeFlow::Effect& effect : next.effects) carryOut(effect, opened);
  setPhase(flow_.phase);
}

void RecorderController::carryOut(const TakeFlow::Effect& effect, const std::shared_ptr<TakeSession>& opened) {
  using Does = TakeFlow::Effect::Kind;
  switch (effect.kind) {
    case Does::warm:
      if (effect.stamp) hotkeyAt_ = clock_.now();
      warm(effect.autoRoll);
      break;
    case Does::refuse:
      if (effect.message.empty()) {
        trace("warm: no Screen Recording permission \u2192 setup");
        capture("screen_permission_missing", {{"source", rollSource_}});
      } else {
        trace("screen start failed: " + effect.message);
      }
      // The request that asked for the take learns why nothing starts.
      platform::spawn(loop_, refuseWithoutScreen(flow_.generation, life_.watch()));
      break;
    case Does::startSources: startSources(effect.autoRoll); break;
    case Does::startScreen:
      if (flow_.studio) {
        stopScreen();
      } else {
        startScreen();
      }
      break;
    case Does::hideOthers: {
      const auto a = area();
      deps_.desktop.hideOthers(a && a->pid ? a->pid : frontApp_);
      break;
    }
    case Does::showStartingNote: {
      const auto name = av_->cameraState().cameraName;
      published_.startingNote.set(name && containsCaseInsensitive(*name, "iphone") ? "Waking phone camera\u2026"
                                                                                   : "Starting camera\u2026");
      break;
    }
    case Does::waitLonger: giveUpAfter(4.0, true); break;
    case Does::warn: warn(effect.source, effect.message, effect.trouble); break;
    case Does::clearStartingNote: published_.startingNote.set(std::nullopt); break;
    case Does::openTake: openTake(); break;
    case Does::ready:
      prepared_ = opened;
      setPhase(Phase::ready);
      break;
    case Does::discardOpened:
      if (opened) takeQueue().async([opened] { opened->discard(); });
      break;
    case Does::discardPrepared: discardPrepared(); break;
    case Does::roll: roll(effect.stamp); break;
    case Does::finishTake: finishTake(effect.message); break;
    case Does::discardTake: discardTake(); break;
    case Does::fail:
      trace("fail: " + effect.message);
      published_.status.set(Status{Status::Kind::failed, effect.message});
      events_.failed({effect.failure.value(), effect.message});
      break;
    case Does::openSetup: events_.needsScreenPermission(); break;
    case Does::stopSources:
      setPhase(Phase::idle);
      life_.async([this] { stopScreen(); });
      av_->stop();
      break;
    case Does::dismiss:
      published_.startingNote.set(std::nullopt);
      setPhase(Phase::idle);
      setMode(Mode::screen);
      break;
    case Does::coolDown: coolDown(); break;
    case Does::hide:
      // A save failure stays readable (the control API's status) until the next take starts.
      if (const auto now = status(); now && now->text != saveFailure_) published_.status.set(std::nullopt);
      events_.hide();
      break;
  }
}

void RecorderController::setPhase(Phase phase) {
  const Phase old = published_.phase.get();
  if (old == phase) return;
  published_.phase.set(phase);
  trace("phase " + std::string(rawValue(old)) + " \u2192 " + std::string(rawValue(phase)));
  if (phase == Phase::idle && deps_.desktop.restore) deps_.desktop.restore();
}

void RecorderController::setMode(Mode mode) {
  const Mode old = published_.mode.get();
  if (old == mode) return;
  published_.mode.set(mode);
  trace("mode " + std::string(rawValue(old)) + " \u2192 " + std::string(rawValue(mode)));
}

void RecorderController::setSettings(const Settings& settings) {
  if (published_.settings.get() == settings) return;
  published_.settings.set(settings);
  settings.save(*deps_.defaults);
  choicesChanged();
}

void RecorderController::choicesChanged() {
  const Settings want = effective();
  step(TakeFlow::Event::settingsChanged(want.camera, want.microphone));
}

void RecorderController::setArea(const std::optional<RecordArea>& area) {
  if (published_.area.get() == area) return;
  published_.area.set(area);
  if (followingArea_) return;
  trace("record area: " + (area ? area->title() : std::string("whole display")));
  choicesChanged();
}

std::optional<std::string> RecorderController::recordAreaTitle() const {
  const auto a = area();
  return a ? std::optional<std::string>(a->sizedTitle()) : std::nullopt;
}

void RecorderController::chooseDisplay(std::optional<uint32_t> displayID) {
  Settings s = settings();
  s.displayID = displayID;
  if (area()) {
    // The area goes without a warm-up of its own: one follows below for both changes.
    followingArea_ = true;
    setArea(std::nullopt);
    followingArea_ = false;
    trace("record area: whole display");
    if (s == settings()) {
      choicesChanged();
      return;
    }
  }
  setSettings(s);
}

RecorderController::Settings RecorderController::effective() const {
  Settings s = settings();
  if (mode() == Mode::studio) {
    s.camera = true;
    s.microphone = true;
    s.systemAudio = false;
  }
  return s;
}

void RecorderController::logPhase(const std::string& note) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  trace("phase " + std::string(rawValue(phase())) + ": " + note + " [screen=" + flag(flow_.screenLive) +
        " cam=" + flag(flow_.cameraLive) + " mic=" + flag(flow_.micLive) + "]");
}

void RecorderController::after(double seconds, std::function<void()> work) {
  life_.asyncAfter(std::chrono::nanoseconds(std::llround(seconds * 1e9)), std::move(work));
}

void RecorderController::capture(const std::string& event, const AnalyticsProperties& properties) const {
  deps_.analytics->capture(event, properties);
}

double RecorderController::nowSeconds() const { return static_cast<double>(clock_.nowNanoseconds()) / 1e9; }

std::optional<std::string> RecorderController::currentBaseName() const {
  const Phase p = phase();
  if (p == Phase::rolling || p == Phase::finalizing) return baseName_;
  return std::nullopt;
}

// --- Triggers.

void RecorderController::hotkeyPressed() {
  rollSource_ = "hotkey";
  step(TakeFlow::Event::rollAsked(/*stamps=*/true, /*stops=*/true));
}

void RecorderController::recordButton() {
  rollSource_ = "button";
  step(TakeFlow::Event::rollAsked(/*stamps=*/false, /*stops=*/true));
}

void RecorderController::recordRemotely() {
  rollSource_ = "remote";
  leaveStudioForScreen();
  step(TakeFlow::Event::rollAsked(/*stamps=*/true, /*stops=*/false));
}

void RecorderController::startFromRPC(const Settings& settings) {
  leaveStudioForScreen();
  setSettings(settings);
  step(TakeFlow::Event::of(TakeFlow::Event::Kind::startAsked));
}

void RecorderController::showReady() { step(TakeFlow::Event::of(TakeFlow::Event::Kind::showAsked)); }

void RecorderController::pickArea(bool thenRecord) {
  const Phase p = phase();
  if (picking_ || p == Phase::rolling || p == Phase::finalizing) return;
  picking_ = true;  // also while screen access is asked for
  withScreenAccess([this, thenRecord](bool allowed) {
    const Phase now = phase();
    if (!allowed || now == Phase::rolling || now == Phase::finalizing) {
      picking_ = false;
      if (!allowed) events_.needsScreenPermission();
      return;
    }
    openPicker(thenRecord);
  });
}

void RecorderController::openPicker(bool thenRecord) {
  const std::optional<int32_t> front = deps_.desktop.frontmostProcess();  // none: unknown or the recorder
  life_.async([this, thenRecord, front] {
    deps_.desktop.pick(life_.bind([this, thenRecord, front](std::optional<Desktop::Picked> picked) {
      if (!picked || std::holds_alternative<capture_overlay::CancelPick>(picked->pick)) {
        picking_ = false;
        return;
      }
      const std::optional<RecordArea> area = deps_.desktop.areaOf(picked->target, picked->pick);
      if (!area && settings().displayID != picked->target.displayID) {
        Settings s = settings();
        s.displayID = picked->target.displayID;
        setSettings(s);
      }
      leaveStudioForScreen();
      setArea(area);
      if (area && area->windowID) {
        deps_.desktop.raise(*area);
      } else if (front) {
        deps_.desktop.activate(*front);
      }
      if (front) frontApp_ = front;
      const std::string kind = !area ? "screen" : area->windowID ? "window" : "area";
      capture("record_area_picked", {{"kind", kind}});
      if (thenRecord) {
        rollSource_ = "picker";
        step(TakeFlow::Event::rollAsked(/*stamps=*/true, /*stops=*/false));
      } else {
        showReady();
      }
      picking_ = false;
    }));
  });
}

bool RecorderController::enterStudio() {
  const Phase p = phase();
  if (p == Phase::rolling || p == Phase::finalizing) return false;
  // A screen warm-up ends first: its island goes.
  step(TakeFlow::Event::of(TakeFlow::Event::Kind::studioAsked));
  setMode(Mode::studio);
  published_.status.set(std::nullopt);
  warm(false);
  return true;
}

void RecorderController::leaveStudio() {
  if (mode() == Mode::studio) step(TakeFlow::Event::of(TakeFlow::Event::Kind::leaveStudio));
}

void RecorderController::leaveStudioForScreen() {
  if (mode() != Mode::studio) return;
  trace("remote record: closing studio for a screen take");
  dismiss();
}

}  // namespace recorder
