// TakeFlow: every decision on a take's way through the recorder's phases, as one pure function.
//
//   idle ──warm──▶ warming ──every wanted source live, take opened──▶ ready ──roll──▶ rolling
//     ▲              │  └──── fail / dismiss ────▶ idle                            │   │
//     │              └──── source failed: a warning; the warm-up goes on           │ cancel ─▶ idle
//     └──────────── save ended ◀──── finalizing ◀──── stop / write failed ─────────┘
//
// `step(state, event)` gives the next state and what the controller is to do about it (the
// effects, in order); it does no I/O, reads no clock and calls nothing. The controller keeps the
// state, steps it with everything that happens — the triggers, the sources' answers, its timers,
// the take's opening and saving — and carries out the effects.
//
//   TakeFlow::Step next = TakeFlow::step(state, TakeFlow::Event::sourceLive(Source::camera, generation));
//
// Answers that come back from a warm-up's asynchronous work name its generation; an answer for an
// older warm-up changes nothing (a take opened for one is discarded).
//
// Threading: none of its own (the controller steps it on the main loop).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/core/controller/recorder_events.h"
#include "recorder/core/controller/recorder_phase.h"

namespace recorder {

class TakeFlow {
 public:
  using Phase = RecorderPhase::Phase;
  using Failure = RecorderEvents::Failure;
  enum class Source { screen, camera, mic };

  struct State {
    Phase phase = Phase::idle;
    // The latest warm-up: answers naming an older one are dropped.
    int64_t generation = 0;
    // The line protocol drives the recorder: a camera that fails keeps the auto-roll.
    bool rpcMode = false;
    // The warm-up makes a studio take (the camera's picture is the screen movie).
    bool studio = false;
    // What the recording choices ask for now (studio: both).
    bool wantsCamera = false, wantsMic = false;
    // Each source that delivers, is not wanted, or was given up (its warning says why).
    bool screenLive = false, cameraLive = false, micLive = false;
    // The camera's warning is up: a studio take waits for another camera.
    bool cameraFailed = false;
    // The take's files and encoders are being opened.
    bool opening = false;
    // An open take waits for the roll.
    bool prepared = false;
    // The take rolls as soon as it is ready.
    bool autoRoll = false;
    // The other applications go out of sight as the warm-up starts.
    bool hidesOthers = false;
    friend bool operator==(const State&, const State&) = default;
  };

  struct Event {
    enum class Kind {
      warm,        // a warm-up, once screen access is known
      showAsked,   // show the recorder ready
      rollAsked,   // the hotkey, the record button, a pick or a remote record
      startAsked,  // the start command (its settings are already applied)
      stopAsked,
      cancel,
      dismiss,
      studioAsked,  // the studio opens: a screen warm-up ends first
      leaveStudio,
      settingsChanged,  // the recording choices or the record area
      warmUpPosted,     // the warm-up's work posted to run after it returns
      noteDue,          // 0.6 s: the camera's starting note
      readyDue,         // 2 s: ready without a microphone that stays silent
      giveUp,           // 6 s (and 4 s more for a phone camera): the camera is given up
      sourceLive,
      sourceFailed,
      takeOpened,
      takeOpenFailed,
      failed,       // a failure from outside the flow: the screen stream stopped, a refused warm-up
      writeFailed,  // a movie of the rolling take could not be written
      saveEnded,    // the take's save is over, saved or not
      hideDue,      // the cool-down's end: the island goes unless a warm-up began meanwhile
    };
    Kind kind;
    // The warm-up the event answers; none: the present one.
    std::optional<int64_t> generation;
    Source source = Source::screen;  // sourceLive, sourceFailed
    // warm: whether screen access is allowed, and the warm-up's wishes.
    bool allowed = true;
    bool autoRoll = false;
    bool studio = false;
    bool hidesOthers = false;
    bool wantsCamera = false, wantsMic = false;  // warm, settingsChanged
    // rollAsked: the request's time counts for the trigger-to-roll latency; it stops a rolling take.
    bool stamps = false, stops = false;
    // giveUp: the second one; the camera is a phone's; its name.
    bool second = false, continuity = false;
    std::optional<std::string> cameraName;
    // Why: sourceFailed, failed, takeOpenFailed, writeFailed (worded for the user).
    std::string message;
    // failed: the failure's kind.
    std::optional<Failure::Kind> failure;
    // sourceFailed (camera): the analytics kind ("timeout", "permission", "suspended", "none").
    std::string trouble;
    // failed: setup is where the user can allow what is missing.
    bool opensSetup = false;

    static Event warm(bool allowed, bool autoRoll, bool studio, bool wantsCamera, bool wantsMic, bool hidesOthers);
    static Event rollAsked(bool stamps, bool stops);
    static Event settingsChanged(bool wantsCamera, bool wantsMic);
    static Event giveUp(int64_t generation, bool second, bool continuity, std::optional<std::string> cameraName);
    static Event sourceLive(Source source, int64_t generation);
    static Event sourceFailed(Source source, int64_t generation, std::string message, std::string trouble = {});
    static Event failed(Failure failure, std::optional<int64_t> generation = std::nullopt, bool opensSetup = false);
    // An event that carries nothing but its kind and, for an answer, the warm-up's generation.
    static Event of(Kind kind, std::optional<int64_t> generation = std::nullopt);
    friend bool operator==(const Event&, const Event&) = default;
  };

  struct Effect {
    enum class Kind {
      warm,              // ask for a warm-up (screen access first); autoRoll, stamp
      refuse,            // find out why the screen cannot be recorded, then fail the warm-up
      startSources,      // the warm-up: its texts, area and island, the camera and microphone, its timers
      startScreen,       // the screen stream (a studio take stops it)
      hideOthers,        // the other applications go out of sight
      showStartingNote,  // "Starting camera…"
      waitLonger,        // a phone camera gets a second give-up
      warn,              // a source's warning: source, message, trouble
      clearStartingNote,
      openTake,       // open the take's files and encoders
      ready,          // the opened take waits for the roll
      discardOpened,  // the take opened for an older warm-up is not wanted
      discardPrepared,
      roll,         // stamp
      finishTake,   // stop and save the take; message: why it stopped on its own
      discardTake,  // cancel: the take and its live share are dropped
      fail,         // the status and the failure: message, failure
      openSetup,    // ask for screen access in setup
      stopSources,
      dismiss,   // the warm-up's view goes: no starting note, screen mode
      coolDown,  // stop the sources, the meter to 0, hide (after a "Saved", 1.4 s later)
      hide,      // the island goes (a save failure stays readable)
    };
    Kind kind;
    Source source = Source::screen;        // warn
    std::string message;                   // warn, fail, finishTake
    std::optional<Failure::Kind> failure;  // fail
    std::string trouble;                   // warn (camera)
    bool autoRoll = false;                 // warm
    bool stamp = false;                    // warm, roll: the request's time counts for the latency
    friend bool operator==(const Effect&, const Effect&) = default;
  };

  struct Step {
    State state;
    std::vector<Effect> effects;
  };

  static Step step(const State& state, const Event& event);
};

std::string_view rawValue(TakeFlow::Event::Kind kind);
std::string_view rawValue(TakeFlow::Effect::Kind kind);
std::string_view rawValue(TakeFlow::Source source);

}  // namespace recorder
