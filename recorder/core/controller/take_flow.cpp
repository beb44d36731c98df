// The take's phases as one transition function; see take_flow.h.
#include "recorder/core/controller/take_flow.h"

#include <utility>

#include "recorder/base/foundation/record_hotkey.h"

namespace recorder {

using Kind = TakeFlow::Event::Kind;
using Does = TakeFlow::Effect::Kind;
using Phase = TakeFlow::Phase;

TakeFlow::Event TakeFlow::Event::of(Kind kind, std::optional<int64_t> generation) {
  Event e{kind};
  e.generation = generation;
  return e;
}

TakeFlow::Event TakeFlow::Event::warm(bool allowed, bool autoRoll, bool studio, bool wantsCamera, bool wantsMic,
                                      bool hidesOthers) {
  Event e{Kind::warm};
  e.allowed = allowed;
  e.autoRoll = autoRoll;
  e.studio = studio;
  e.wantsCamera = wantsCamera;
  e.wantsMic = wantsMic;
  e.hidesOthers = hidesOthers;
  return e;
}

TakeFlow::Event TakeFlow::Event::rollAsked(bool stamps, bool stops) {
  Event e{Kind::rollAsked};
  e.stamps = stamps;
  e.stops = stops;
  return e;
}

TakeFlow::Event TakeFlow::Event::settingsChanged(bool wantsCamera, bool wantsMic) {
  Event e{Kind::settingsChanged};
  e.wantsCamera = wantsCamera;
  e.wantsMic = wantsMic;
  return e;
}

TakeFlow::Event TakeFlow::Event::giveUp(int64_t generation, bool second, bool continuity,
                                        std::optional<std::string> cameraName) {
  Event e = of(Kind::giveUp, generation);
  e.second = second;
  e.continuity = continuity;
  e.cameraName = std::move(cameraName);
  return e;
}

TakeFlow::Event TakeFlow::Event::sourceLive(Source source, int64_t generation) {
  Event e = of(Kind::sourceLive, generation);
  e.source = source;
  return e;
}

TakeFlow::Event TakeFlow::Event::sourceFailed(Source source, int64_t generation, std::string message,
                                              std::string trouble) {
  Event e = of(Kind::sourceFailed, generation);
  e.source = source;
  e.message = std::move(message);
  e.trouble = std::move(trouble);
  return e;
}

TakeFlow::Event TakeFlow::Event::failed(Failure failure, std::optional<int64_t> generation, bool opensSetup) {
  Event e = of(Kind::failed, generation);
  e.message = std::move(failure.message);
  e.failure = failure.kind;
  e.opensSetup = opensSetup;
  return e;
}

namespace {

struct Next {
  TakeFlow::State state;
  std::vector<TakeFlow::Effect> effects;

  void does(Does kind) { effects.push_back({kind}); }
  void does(TakeFlow::Effect effect) { effects.push_back(std::move(effect)); }

  // Once per warm-up, when what the take needs is live: its files open; ready once they are.
  void becomeReady() {
    // A studio take's picture is the camera's: without it there is nothing to open.
    if (state.opening || (state.studio && state.cameraFailed)) return;
    state.opening = true;
    does(Does::openTake);
  }

  void discardPrepared() {
    if (state.prepared) does(Does::discardPrepared);
    state.prepared = false;
  }

  // The warm-up ends: whatever it started or opened is no longer wanted.
  void endWarmUp() {
    ++state.generation;
    state.opening = false;
    discardPrepared();
    state.phase = Phase::idle;
  }

  void fail(TakeFlow::Failure::Kind kind, const std::string& message) {
    does({.kind = Does::fail, .message = message, .failure = kind});
    if (state.phase != Phase::warming && state.phase != Phase::ready) return;
    endWarmUp();
    does(Does::stopSources);
  }

  void roll(bool stamp) {
    state.phase = Phase::rolling;
    state.prepared = false;
    state.autoRoll = false;
    does({.kind = Does::roll, .stamp = stamp});
  }

  // The rolling take stops and is saved; `why` when it stopped on its own.
  void finishTake(std::string why = {}) {
    state.phase = Phase::finalizing;
    does({.kind = Does::finishTake, .message = std::move(why)});
  }

  void warn(TakeFlow::Source source, const std::string& message, const std::string& trouble) {
    does({.kind = Does::warn, .source = source, .message = message, .trouble = trouble});
  }

  void cameraFailed(const std::string& message, const std::string& trouble) {
    if (state.phase == Phase::rolling) {
      // The take goes on; what the camera gave so far stays in its movie.
      warn(TakeFlow::Source::camera, message, "failed");
      return;
    }
    if (state.phase != Phase::warming && state.phase != Phase::ready) return;
    warn(TakeFlow::Source::camera, message, trouble);
    does(Does::clearStartingNote);
    if (!state.rpcMode) state.autoRoll = false;
    state.cameraLive = true;
    state.cameraFailed = true;
    if (state.phase == Phase::warming && state.screenLive && state.micLive) becomeReady();
  }

  void micFailed(const std::string& message) {
    if (state.phase != Phase::warming && state.phase != Phase::ready && state.phase != Phase::rolling) return;
    warn(TakeFlow::Source::mic, message, {});
    if (state.phase != Phase::warming || state.micLive) return;
    // The take records without the microphone rather than waiting for it.
    state.micLive = true;
    if (state.screenLive && state.cameraLive) becomeReady();
  }

  void giveUp(const TakeFlow::Event& e) {
    if (state.phase != Phase::warming || !state.screenLive) return;
    if (state.cameraLive) {
      becomeReady();
      return;
    }
    if (!e.second && e.continuity) {
      does(Does::waitLonger);
      return;
    }
    std::string text = e.cameraName ? *e.cameraName + " " : std::string("Camera ");
    if (!state.studio && !state.micLive) {
      // Neither came (a webcam with its microphone unplugged): a take without both would wait
      // for the microphone for ever. The warm-up gives up; the next request starts afresh.
      fail(TakeFlow::Failure::Kind::sourcesDidNotStart,
           text +
               "and the microphone didn't start \u2014 pick others with the arrows by the camera and the "
               "microphone, or switch them off");
      return;
    }
    text += "didn't start \u2014 ";
    text += state.studio
                ? "pick another camera at the top"
                : std::string("pick another with the arrow by the camera, or ") + kRecordHotkey + " records without it";
    if (state.wantsCamera) cameraFailed(text, "timeout");
  }

  void warm(const TakeFlow::Event& e) {
    // A screen-access answer may come after the take that an earlier warm-up prepared has
    // rolled: that take is left alone, and the change applies to the next one.
    if (state.phase == Phase::rolling || state.phase == Phase::finalizing) return;
    if (!e.allowed) {
      does(Does::refuse);
      return;
    }
    const bool wasWarming = state.phase == Phase::warming;
    ++state.generation;
    state.autoRoll = e.autoRoll || (state.autoRoll && wasWarming);
    state.opening = false;
    discardPrepared();
    state.phase = Phase::warming;
    state.studio = e.studio;
    state.wantsCamera = e.wantsCamera;
    state.wantsMic = e.wantsMic;
    state.screenLive = e.studio;
    state.cameraLive = !e.wantsCamera;
    state.micLive = !e.wantsMic;
    state.cameraFailed = false;
    state.hidesOthers = !e.studio && e.autoRoll && e.hidesOthers;
    // The request's own wish: a window area it will roll comes to the front.
    does({.kind = Does::startSources, .autoRoll = e.autoRoll});
  }
};

bool answersAnOlderWarmUp(const TakeFlow::State& state, const TakeFlow::Event& event) {
  return event.generation && *event.generation != state.generation;
}

}  // namespace

TakeFlow::Step TakeFlow::step(const State& state, const Event& e) {
  Next n{state, {}};
  const Phase p = state.phase;
  if (answersAnOlderWarmUp(state, e)) {
    // A take opened for a warm-up that ended meanwhile is not wanted any more.
    if (e.kind == Kind::takeOpened) n.does(Does::discardOpened);
    return {n.state, n.effects};
  }
  switch (e.kind) {
    case Kind::warm: n.warm(e); break;
    case Kind::showAsked:
      if (p == Phase::idle) n.does({.kind = Does::warm});
      break;
    case Kind::rollAsked:
      switch (p) {
        case Phase::idle: n.does({.kind = Does::warm, .autoRoll = true, .stamp = e.stamps}); break;
        case Phase::warming: n.state.autoRoll = true; break;
        case Phase::ready: n.roll(e.stamps); break;
        case Phase::rolling:
          if (e.stops) n.finishTake();
          break;
        case Phase::finalizing: break;
      }
      break;
    case Kind::startAsked:
      if (p == Phase::idle || p == Phase::warming) n.does({.kind = Does::warm, .autoRoll = true, .stamp = true});
      if (p == Phase::ready) n.roll(true);
      break;
    case Kind::stopAsked:
      if (p == Phase::rolling) n.finishTake();
      break;
    case Kind::cancel:
      if (p != Phase::rolling) break;
      n.state.phase = Phase::idle;
      n.does(Does::discardTake);
      n.does(Does::coolDown);
      break;
    case Kind::dismiss:
      if (p == Phase::rolling || p == Phase::finalizing) break;
      n.endWarmUp();
      n.does(Does::dismiss);
      n.does(Does::coolDown);
      break;
    case Kind::studioAsked:
      if ((p != Phase::warming && p != Phase::ready) || n.state.studio) break;
      n.does(Does::hide);
      n.endWarmUp();
      break;
    case Kind::leaveStudio:
      if (p == Phase::rolling) return step(state, Event::of(Kind::stopAsked));
      return step(state, Event::of(Kind::dismiss));
    case Kind::settingsChanged:
      n.state.wantsCamera = e.wantsCamera;
      n.state.wantsMic = e.wantsMic;
      if (p == Phase::warming || p == Phase::ready) n.does({.kind = Does::warm});
      break;
    case Kind::warmUpPosted:
      if (p != Phase::warming && p != Phase::ready) break;
      if (n.state.hidesOthers) n.does(Does::hideOthers);
      n.does(Does::startScreen);
      break;
    case Kind::noteDue:
      if (p == Phase::warming && !n.state.cameraLive) n.does(Does::showStartingNote);
      break;
    case Kind::readyDue:
      if (p == Phase::warming && n.state.screenLive && n.state.cameraLive) n.becomeReady();
      break;
    case Kind::giveUp: n.giveUp(e); break;
    case Kind::sourceLive:
      if (p != Phase::warming) break;
      switch (e.source) {
        case Source::screen: n.state.screenLive = true; break;
        case Source::camera: n.state.cameraLive = true; break;
        case Source::mic: n.state.micLive = true; break;
      }
      if (n.state.screenLive && n.state.cameraLive && n.state.micLive) n.becomeReady();
      break;
    case Kind::sourceFailed:
      switch (e.source) {
        case Source::screen:
          if (p == Phase::warming || p == Phase::ready) n.does({.kind = Does::refuse, .message = e.message});
          break;
        case Source::camera:
          if (n.state.wantsCamera) n.cameraFailed(e.message, e.trouble);
          break;
        case Source::mic:
          if (n.state.wantsMic) n.micFailed(e.message);
          break;
      }
      break;
    case Kind::takeOpened:
      if (p != Phase::warming) {
        n.does(Does::discardOpened);
        break;
      }
      n.state.opening = false;
      n.state.prepared = true;
      n.state.phase = Phase::ready;
      n.does(Does::ready);
      if (n.state.autoRoll) n.roll(false);
      break;
    case Kind::takeOpenFailed:
      if (p != Phase::warming) break;
      n.state.opening = false;
      n.fail(TakeFlow::Failure::Kind::takeNotOpened, e.message);
      break;
    case Kind::failed:
      n.fail(e.failure.value(), e.message);
      if (e.opensSetup) n.does(Does::openSetup);
      break;
    case Kind::writeFailed:
      if (p != Phase::rolling) break;
      n.finishTake(e.message);
      n.fail(TakeFlow::Failure::Kind::writeFailed, e.message);
      break;
    case Kind::saveEnded:
      if (p != Phase::finalizing) break;
      n.state.phase = Phase::idle;
      n.does(Does::coolDown);
      break;
    case Kind::hideDue:
      if (p == Phase::idle) n.does(Does::hide);
      break;
  }
  return {n.state, n.effects};
}

std::string_view rawValue(TakeFlow::Event::Kind kind) {
  switch (kind) {
    case Kind::warm: return "warm";
    case Kind::showAsked: return "showAsked";
    case Kind::rollAsked: return "rollAsked";
    case Kind::startAsked: return "startAsked";
    case Kind::stopAsked: return "stopAsked";
    case Kind::cancel: return "cancel";
    case Kind::dismiss: return "dismiss";
    case Kind::studioAsked: return "studioAsked";
    case Kind::leaveStudio: return "leaveStudio";
    case Kind::settingsChanged: return "settingsChanged";
    case Kind::warmUpPosted: return "warmUpPosted";
    case Kind::noteDue: return "noteDue";
    case Kind::readyDue: return "readyDue";
    case Kind::giveUp: return "giveUp";
    case Kind::sourceLive: return "sourceLive";
    case Kind::sourceFailed: return "sourceFailed";
    case Kind::takeOpened: return "takeOpened";
    case Kind::takeOpenFailed: return "takeOpenFailed";
    case Kind::failed: return "failed";
    case Kind::writeFailed: return "writeFailed";
    case Kind::saveEnded: return "saveEnded";
    case Kind::hideDue: return "hideDue";
  }
  return "?";
}

std::string_view rawValue(TakeFlow::Effect::Kind kind) {
  switch (kind) {
    case Does::warm: return "warm";
    case Does::refuse: return "refuse";
    case Does::startSources: return "startSources";
    case Does::startScreen: return "startScreen";
    case Does::hideOthers: return "hideOthers";
    case Does::showStartingNote: return "showStartingNote";
    case Does::waitLonger: return "waitLonger";
    case Does::warn: return "warn";
    case Does::clearStartingNote: return "clearStartingNote";
    case Does::openTake: return "openTake";
    case Does::ready: return "ready";
    case Does::discardOpened: return "discardOpened";
    case Does::discardPrepared: return "discardPrepared";
    case Does::roll: return "roll";
    case Does::finishTake: return "finishTake";
    case Does::discardTake: return "discardTake";
    case Does::fail: return "fail";
    case Does::openSetup: return "openSetup";
    case Does::stopSources: return "stopSources";
    case Does::dismiss: return "dismiss";
    case Does::coolDown: return "coolDown";
    case Does::hide: return "hide";
  }
  return "?";
}

std::string_view rawValue(TakeFlow::Source source) {
  switch (source) {
    case TakeFlow::Source::screen: return "screen";
    case TakeFlow::Source::camera: return "camera";
    case TakeFlow::Source::mic: return "mic";
  }
  return "?";
}

}  // namespace recorder
