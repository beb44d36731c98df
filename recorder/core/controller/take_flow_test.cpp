#include "recorder/core/controller/take_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace recorder {
namespace {

using Phase = TakeFlow::Phase;
using State = TakeFlow::State;
using Event = TakeFlow::Event;
using Effect = TakeFlow::Effect;
using Kind = Event::Kind;
using Does = Effect::Kind;
using Source = TakeFlow::Source;
using Failure = TakeFlow::Failure;

constexpr int64_t kWarmUp = 3;  // the present warm-up; kWarmUp - 1 is an older one
const std::string kUnplugged = "USB Camera stopped \u2014 unplugged";
const std::string kMicGone = "USB Mic didn't start \u2014 no such source";
const std::string kScreenGone = "Screen capture stopped: gone";
const std::string kDiskFull = "The disk is full \u2014 the take stopped at 0:03";
const std::string kNoGeometry = "No display geometry";

// A screen take that wants the camera and the microphone, as it stands in each phase.
State in(Phase phase) {
  State s;
  s.phase = phase;
  s.generation = kWarmUp;
  s.wantsCamera = s.wantsMic = true;
  const bool live = phase != Phase::idle && phase != Phase::warming;
  s.screenLive = s.cameraLive = s.micLive = live;
  s.prepared = phase == Phase::ready;
  return s;
}

// One event of each kind, as it comes for the present warm-up.
std::vector<Event> eachKind() {
  Event openFailed = Event::of(Kind::takeOpenFailed, kWarmUp);
  openFailed.message = kNoGeometry;
  Event writeFailed = Event::of(Kind::writeFailed, kWarmUp);
  writeFailed.message = kDiskFull;
  return {
      Event::warm(true, false, false, true, true, false),
      Event::of(Kind::showAsked),
      Event::rollAsked(true, true),
      Event::of(Kind::startAsked),
      Event::of(Kind::stopAsked),
      Event::of(Kind::cancel),
      Event::of(Kind::dismiss),
      Event::of(Kind::studioAsked),
      Event::of(Kind::leaveStudio),
      Event::settingsChanged(true, true),
      Event::of(Kind::warmUpPosted, kWarmUp),
      Event::of(Kind::noteDue, kWarmUp),
      Event::of(Kind::readyDue, kWarmUp),
      Event::giveUp(kWarmUp, false, false, "USB Camera"),
      Event::sourceLive(Source::camera, kWarmUp),
      Event::sourceFailed(Source::camera, kWarmUp, kUnplugged, "timeout"),
      Event::of(Kind::takeOpened, kWarmUp),
      openFailed,
      Event::failed({Failure::Kind::screenStopped, kScreenGone}),
      writeFailed,
      Event::of(Kind::saveEnded),
      Event::of(Kind::hideDue),
  };
}

Event sample(Kind kind) {
  for (const Event& e : eachKind())
    if (e.kind == kind) return e;
  ADD_FAILURE() << "no sample of " << rawValue(kind);
  return Event::of(kind);
}

Effect does(Does kind) { return {.kind = kind}; }
Effect fail(Failure::Kind kind, const std::string& message) {
  return {.kind = Does::fail, .message = message, .failure = kind};
}
Effect warnCamera(const std::string& message, const std::string& trouble) {
  return {.kind = Does::warn, .source = Source::camera, .message = message, .trouble = trouble};
}

// The warm-up ended: a newer generation, nothing opening or prepared.
void ended(State& s) {
  s.generation = kWarmUp + 1;
  s.opening = s.prepared = false;
}

// A warm-up begun afresh: a newer generation, nothing live yet but what is not wanted.
void warmedAgain(State& s) {
  ended(s);
  s.screenLive = s.cameraLive = s.micLive = false;
  s.cameraFailed = false;
}

std::string describe(const std::vector<Effect>& effects) {
  std::string text;
  for (const Effect& e : effects) {
    text += std::string(rawValue(e.kind));
    if (!e.message.empty()) text += "(" + e.message + ")";
    if (e.kind == Does::warn) text += "[" + std::string(rawValue(e.source)) + " " + e.trouble + "]";
    if (e.autoRoll) text += "+autoRoll";
    if (e.stamp) text += "+stamp";
    text += " ";
  }
  return text.empty() ? "nothing" : text;
}

struct Row {
  const char* name;
  Phase from;
  Event event;
  Phase to;
  std::vector<Effect> effects;
  std::function<void(State&)> changes = {};  // what else the step changes in the state
  std::function<void(State&)> given = {};    // the state before, past the phase's usual one
};

const char* const kCameraGaveUp =
    "USB Camera didn't start \u2014 pick another with the arrow by the camera, or Alt+Shift+N records without it";

std::vector<Row> rows() {
  const auto live = [](bool screen, bool camera, bool mic) {
    return [=](State& s) {
      s.screenLive = screen;
      s.cameraLive = camera;
      s.micLive = mic;
    };
  };
  const auto cameraGaveUp = [](State& s) {
    s.cameraLive = s.cameraFailed = true;
    s.autoRoll = false;
  };
  Event older = sample(Kind::takeOpened);
  older.generation = kWarmUp - 1;
  Event phoneGiveUp = Event::giveUp(kWarmUp, false, true, "Ana's iPhone Camera");
  Event phoneSecondGiveUp = Event::giveUp(kWarmUp, true, true, "USB Camera");
  Event openFailed = sample(Kind::takeOpenFailed);
  Event olderWrite = sample(Kind::writeFailed);
  olderWrite.generation = kWarmUp - 1;
  const Event refused = Event::failed({Failure::Kind::noScreenAccess, "no access"}, kWarmUp, /*opensSetup=*/true);
  const Event refusedLate =
      Event::failed({Failure::Kind::noScreenAccess, "no access"}, kWarmUp - 1, /*opensSetup=*/true);

  return {
      // --- idle
      {"warm: the sources start",
       Phase::idle,
       sample(Kind::warm),
       Phase::warming,
       {does(Does::startSources)},
       warmedAgain},
      {"warm without screen access: why, then fail",
       Phase::idle,
       Event::warm(false, true, false, true, true, false),
       Phase::idle,
       {does(Does::refuse)}},
      {"a studio warm-up has no screen to wait for",
       Phase::idle,
       Event::warm(true, true, true, true, true, true),
       Phase::warming,
       {{.kind = Does::startSources, .autoRoll = true}},
       [](State& s) {
         warmedAgain(s);
         s.studio = s.screenLive = s.autoRoll = true;  // a studio take hides nothing
       }},
      {"warm without camera or microphone: only the screen",
       Phase::idle,
       Event::warm(true, false, false, false, false, true),
       Phase::warming,
       {does(Does::startSources)},
       [](State& s) {
         warmedAgain(s);
         s.wantsCamera = s.wantsMic = false;
         s.cameraLive = s.micLive = true;
       }},
      {"show: a warm-up", Phase::idle, sample(Kind::showAsked), Phase::idle, {does(Does::warm)}},
      {"roll asked: a warm-up that rolls",
       Phase::idle,
       sample(Kind::rollAsked),
       Phase::idle,
       {{.kind = Does::warm, .autoRoll = true, .stamp = true}}},
      {"start asked: a warm-up that rolls",
       Phase::idle,
       sample(Kind::startAsked),
       Phase::idle,
       {{.kind = Does::warm, .autoRoll = true, .stamp = true}}},
      {"dismiss: cools down",
       Phase::idle,
       sample(Kind::dismiss),
       Phase::idle,
       {does(Does::dismiss), does(Does::coolDown)},
       ended},
      {"leave the studio: dismissed",
       Phase::idle,
       sample(Kind::leaveStudio),
       Phase::idle,
       {does(Does::dismiss), does(Does::coolDown)},
       ended},
      {"the camera switched off is remembered",
       Phase::idle,
       Event::settingsChanged(false, true),
       Phase::idle,
       {},
       [](State& s) { s.wantsCamera = false; }},
      {"a late take is discarded", Phase::idle, sample(Kind::takeOpened), Phase::idle, {does(Does::discardOpened)}},
      {"failed: only the status",
       Phase::idle,
       sample(Kind::failed),
       Phase::idle,
       {fail(Failure::Kind::screenStopped, kScreenGone)}},
      {"refused before any warm-up: setup opens",
       Phase::idle,
       refused,
       Phase::idle,
       {fail(Failure::Kind::noScreenAccess, "no access"), does(Does::openSetup)}},
      {"the cool-down ends: hide", Phase::idle, sample(Kind::hideDue), Phase::idle, {does(Does::hide)}},

      // --- warming
      {"warm again: afresh",
       Phase::warming,
       sample(Kind::warm),
       Phase::warming,
       {does(Does::startSources)},
       warmedAgain},
      {"warm again keeps an armed auto-roll",
       Phase::warming,
       sample(Kind::warm),
       Phase::warming,
       {does(Does::startSources)},
       warmedAgain,
       [](State& s) { s.autoRoll = true; }},
      {"warm without access while warming",
       Phase::warming,
       Event::warm(false, false, false, true, true, false),
       Phase::warming,
       {does(Does::refuse)}},
      {"roll asked: armed, not rolled while the camera comes",
       Phase::warming,
       sample(Kind::rollAsked),
       Phase::warming,
       {},
       [](State& s) { s.autoRoll = true; }},
      {"start asked: warms again to roll",
       Phase::warming,
       sample(Kind::startAsked),
       Phase::warming,
       {{.kind = Does::warm, .autoRoll = true, .stamp = true}}},
      {"dismiss",
       Phase::warming,
       sample(Kind::dismiss),
       Phase::idle,
       {does(Does::dismiss), does(Does::coolDown)},
       ended},
      {"the studio ends a screen warm-up",
       Phase::warming,
       sample(Kind::studioAsked),
       Phase::idle,
       {does(Does::hide)},
       ended},
      {"the studio again: nothing to end",
       Phase::warming,
       sample(Kind::studioAsked),
       Phase::warming,
       {},
       {},
       [](State& s) { s.studio = true; }},
      {"leave the studio",
       Phase::warming,
       sample(Kind::leaveStudio),
       Phase::idle,
       {does(Does::dismiss), does(Does::coolDown)},
       ended},
      {"settings changed: warms again",
       Phase::warming,
       sample(Kind::settingsChanged),
       Phase::warming,
       {does(Does::warm)}},
      {"posted: the screen starts",
       Phase::warming,
       sample(Kind::warmUpPosted),
       Phase::warming,
       {does(Does::startScreen)}},
      {"posted: the others go first",
       Phase::warming,
       sample(Kind::warmUpPosted),
       Phase::warming,
       {does(Does::hideOthers), does(Does::startScreen)},
       {},
       [](State& s) { s.hidesOthers = true; }},
      {"0.6 s: the camera's note",
       Phase::warming,
       sample(Kind::noteDue),
       Phase::warming,
       {does(Does::showStartingNote)}},
      {"0.6 s: no note for a live camera",
       Phase::warming,
       sample(Kind::noteDue),
       Phase::warming,
       {},
       {},
       live(false, true, false)},
      {"2 s: screen and camera live, the microphone silent: the take opens",
       Phase::warming,
       sample(Kind::readyDue),
       Phase::warming,
       {does(Does::openTake)},
       [](State& s) { s.opening = true; },
       live(true, true, false)},
      {"2 s: once per warm-up",
       Phase::warming,
       sample(Kind::readyDue),
       Phase::warming,
       {},
       {},
       [](State& s) {
         s.screenLive = s.cameraLive = true;
         s.opening = true;
       }},
      {"6 s: the camera is given up, the take opens without it",
       Phase::warming,
       sample(Kind::giveUp),
       Phase::warming,
       {warnCamera(kCameraGaveUp, "timeout"), does(Does::clearStartingNote), does(Does::openTake)},
       [&](State& s) {
         cameraGaveUp(s);
         s.opening = true;
       },
       [&](State& s) {
         live(true, false, true)(s);
         s.autoRoll = true;
       }},
      {"6 s: a live camera opens the take",
       Phase::warming,
       sample(Kind::giveUp),
       Phase::warming,
       {does(Does::openTake)},
       [](State& s) { s.opening = true; },
       live(true, true, false)},
      {"6 s: a phone camera gets longer",
       Phase::warming,
       phoneGiveUp,
       Phase::warming,
       {does(Does::waitLonger)},
       {},
       live(true, false, true)},
      {"10 s: the phone camera is given up",
       Phase::warming,
       phoneSecondGiveUp,
       Phase::warming,
       {warnCamera(kCameraGaveUp, "timeout"), does(Does::clearStartingNote), does(Does::openTake)},
       [&](State& s) {
         cameraGaveUp(s);
         s.opening = true;
       },
       live(true, false, true)},
      {"6 s: neither camera nor microphone: the warm-up fails",
       Phase::warming,
       sample(Kind::giveUp),
       Phase::idle,
       {fail(Failure::Kind::sourcesDidNotStart,
             "USB Camera and the microphone didn't start \u2014 pick others with the arrows by the camera and the "
             "microphone, or switch them off"),
        does(Does::stopSources)},
       ended,
       live(true, false, false)},
      {"6 s, studio: the camera is given up, nothing opens without it",
       Phase::warming,
       Event::giveUp(kWarmUp, false, false, std::nullopt),
       Phase::warming,
       {warnCamera("Camera didn't start \u2014 pick another camera at the top", "timeout"),
        does(Does::clearStartingNote)},
       cameraGaveUp,
       [](State& s) {
         s.studio = s.screenLive = true;
         s.micLive = true;
       }},
      {"camera live",
       Phase::warming,
       sample(Kind::sourceLive),
       Phase::warming,
       {},
       [](State& s) { s.cameraLive = true; }},
      {"the last source live opens the take",
       Phase::warming,
       sample(Kind::sourceLive),
       Phase::warming,
       {does(Does::openTake)},
       [](State& s) {
         s.cameraLive = true;
         s.opening = true;
       },
       live(true, false, true)},
      {"a source live while the take opens changes nothing more",
       Phase::warming,
       Event::sourceLive(Source::mic, kWarmUp),
       Phase::warming,
       {},
       [](State& s) { s.micLive = true; },
       [](State& s) {
         s.screenLive = s.cameraLive = true;
         s.opening = true;
       }},
      {"camera failed: a warning, the warm-up goes on",
       Phase::warming,
       sample(Kind::sourceFailed),
       Phase::warming,
       {warnCamera(kUnplugged, "timeout"), does(Does::clearStartingNote)},
       cameraGaveUp},
      {"camera failed: the auto-roll is given up",
       Phase::warming,
       sample(Kind::sourceFailed),
       Phase::warming,
       {warnCamera(kUnplugged, "timeout"), does(Does::clearStartingNote)},
       cameraGaveUp,
       [](State& s) { s.autoRoll = true; }},
      {"camera failed in the line protocol: the auto-roll stays",
       Phase::warming,
       sample(Kind::sourceFailed),
       Phase::warming,
       {warnCamera(kUnplugged, "timeout"), does(Does::clearStartingNote), does(Does::openTake)},
       [](State& s) { s.cameraLive = s.cameraFailed = s.opening = true; },
       [](State& s) { s.rpcMode = s.autoRoll = s.screenLive = s.micLive = true; }},
      {"camera failed but not wanted",
       Phase::warming,
       sample(Kind::sourceFailed),
       Phase::warming,
       {},
       {},
       [](State& s) { s.wantsCamera = false; }},
      {"microphone failed: the warm-up does not wait for it",
       Phase::warming,
       Event::sourceFailed(Source::mic, kWarmUp, kMicGone),
       Phase::warming,
       {{.kind = Does::warn, .source = Source::mic, .message = kMicGone}, does(Does::openTake)},
       [](State& s) { s.micLive = s.opening = true; },
       live(true, true, false)},
      {"screen failed to start: why, then fail",
       Phase::warming,
       Event::sourceFailed(Source::screen, kWarmUp, "no display"),
       Phase::warming,
       {{.kind = Does::refuse, .message = "no display"}}},
      {"take opened: ready",
       Phase::warming,
       sample(Kind::takeOpened),
       Phase::ready,
       {does(Does::ready)},
       [](State& s) { s.prepared = true; }},
      {"take opened while it opened: ready",
       Phase::warming,
       sample(Kind::takeOpened),
       Phase::ready,
       {does(Does::ready)},
       [](State& s) {
         s.prepared = true;
         s.opening = false;
       },
       [](State& s) { s.opening = true; }},
      {"take opened with auto-roll: rolls",
       Phase::warming,
       sample(Kind::takeOpened),
       Phase::rolling,
       {does(Does::ready), does(Does::roll)},
       [](State& s) { s.autoRoll = s.opening = false; },
       [](State& s) { s.opening = s.autoRoll = true; }},
      {"a take opened for an older warm-up is discarded",
       Phase::warming,
       older,
       Phase::warming,
       {does(Does::discardOpened)}},
      {"take open failed: fail",
       Phase::warming,
       openFailed,
       Phase::idle,
       {fail(Failure::Kind::takeNotOpened, kNoGeometry), does(Does::stopSources)},
       ended},
      {"failed: back to idle",
       Phase::warming,
       sample(Kind::failed),
       Phase::idle,
       {fail(Failure::Kind::screenStopped, kScreenGone), does(Does::stopSources)},
       ended},
      {"refused: setup opens",
       Phase::warming,
       refused,
       Phase::idle,
       {fail(Failure::Kind::noScreenAccess, "no access"), does(Does::stopSources), does(Does::openSetup)},
       ended},
      {"refused for an older warm-up: nothing", Phase::warming, refusedLate, Phase::warming, {}},
      {"camera failed for an older warm-up: nothing",
       Phase::warming,
       Event::sourceFailed(Source::camera, kWarmUp - 1, kUnplugged, "timeout"),
       Phase::warming,
       {}},
      {"an older warm-up's give-up: nothing",
       Phase::warming,
       Event::giveUp(kWarmUp - 1, false, false, "USB Camera"),
       Phase::warming,
       {},
       {},
       live(true, false, true)},

      // --- ready
      {"warm again: the prepared take goes",
       Phase::ready,
       sample(Kind::warm),
       Phase::warming,
       {does(Does::discardPrepared), does(Does::startSources)},
       warmedAgain},
      {"warm without access while ready",
       Phase::ready,
       Event::warm(false, false, false, true, true, false),
       Phase::ready,
       {does(Does::refuse)}},
      {"roll asked: rolls",
       Phase::ready,
       sample(Kind::rollAsked),
       Phase::rolling,
       {{.kind = Does::roll, .stamp = true}},
       [](State& s) { s.prepared = false; }},
      {"start asked: rolls",
       Phase::ready,
       sample(Kind::startAsked),
       Phase::rolling,
       {{.kind = Does::roll, .stamp = true}},
       [](State& s) { s.prepared = false; }},
      {"dismiss: the prepared take goes",
       Phase::ready,
       sample(Kind::dismiss),
       Phase::idle,
       {does(Does::discardPrepared), does(Does::dismiss), does(Does::coolDown)},
       ended},
      {"the studio ends a screen warm-up",
       Phase::ready,
       sample(Kind::studioAsked),
       Phase::idle,
       {does(Does::hide), does(Does::discardPrepared)},
       ended},
      {"leave the studio",
       Phase::ready,
       sample(Kind::leaveStudio),
       Phase::idle,
       {does(Does::discardPrepared), does(Does::dismiss), does(Does::coolDown)},
       ended},
      {"settings changed: warms again", Phase::ready, sample(Kind::settingsChanged), Phase::ready, {does(Does::warm)}},
      {"posted: the screen starts", Phase::ready, sample(Kind::warmUpPosted), Phase::ready, {does(Does::startScreen)}},
      {"camera failed: a warning, ready still",
       Phase::ready,
       sample(Kind::sourceFailed),
       Phase::ready,
       {warnCamera(kUnplugged, "timeout"), does(Does::clearStartingNote)},
       [](State& s) { s.cameraFailed = true; }},
      {"microphone failed: a warning",
       Phase::ready,
       Event::sourceFailed(Source::mic, kWarmUp, kMicGone),
       Phase::ready,
       {{.kind = Does::warn, .source = Source::mic, .message = kMicGone}}},
      {"screen failed to start: why, then fail",
       Phase::ready,
       Event::sourceFailed(Source::screen, kWarmUp, "no display"),
       Phase::ready,
       {{.kind = Does::refuse, .message = "no display"}}},
      {"a second take opened is discarded",
       Phase::ready,
       sample(Kind::takeOpened),
       Phase::ready,
       {does(Does::discardOpened)}},
      {"failed: the prepared take goes",
       Phase::ready,
       sample(Kind::failed),
       Phase::idle,
       {fail(Failure::Kind::screenStopped, kScreenGone), does(Does::discardPrepared), does(Does::stopSources)},
       ended},

      // --- rolling
      {"the hotkey stops the take",
       Phase::rolling,
       sample(Kind::rollAsked),
       Phase::finalizing,
       {does(Does::finishTake)}},
      {"a remote record leaves the take alone", Phase::rolling, Event::rollAsked(true, false), Phase::rolling, {}},
      {"stop", Phase::rolling, sample(Kind::stopAsked), Phase::finalizing, {does(Does::finishTake)}},
      {"cancel: the take goes",
       Phase::rolling,
       sample(Kind::cancel),
       Phase::idle,
       {does(Does::discardTake), does(Does::coolDown)}},
      {"leave the studio: the take stops",
       Phase::rolling,
       sample(Kind::leaveStudio),
       Phase::finalizing,
       {does(Does::finishTake)}},
      {"the camera switched off while rolling",
       Phase::rolling,
       Event::settingsChanged(false, true),
       Phase::rolling,
       {},
       [](State& s) { s.wantsCamera = false; }},
      {"camera failed: the take goes on",
       Phase::rolling,
       sample(Kind::sourceFailed),
       Phase::rolling,
       {warnCamera(kUnplugged, "failed")}},
      {"camera failed but switched off: nothing",
       Phase::rolling,
       sample(Kind::sourceFailed),
       Phase::rolling,
       {},
       {},
       [](State& s) { s.wantsCamera = false; }},
      {"microphone failed: the take goes on",
       Phase::rolling,
       Event::sourceFailed(Source::mic, kWarmUp, kMicGone),
       Phase::rolling,
       {{.kind = Does::warn, .source = Source::mic, .message = kMicGone}}},
      {"a late take is discarded",
       Phase::rolling,
       sample(Kind::takeOpened),
       Phase::rolling,
       {does(Does::discardOpened)}},
      {"failed: only the status, the take rolls on",
       Phase::rolling,
       sample(Kind::failed),
       Phase::rolling,
       {fail(Failure::Kind::screenStopped, kScreenGone)}},
      {"write failed: the take stops, with why",
       Phase::rolling,
       sample(Kind::writeFailed),
       Phase::finalizing,
       {{.kind = Does::finishTake, .message = kDiskFull}, fail(Failure::Kind::writeFailed, kDiskFull)}},
      {"an older take's write failure: nothing", Phase::rolling, olderWrite, Phase::rolling, {}},

      // --- finalizing
      {"a late take is discarded",
       Phase::finalizing,
       sample(Kind::takeOpened),
       Phase::finalizing,
       {does(Does::discardOpened)}},
      {"save failed: the status",
       Phase::finalizing,
       sample(Kind::failed),
       Phase::finalizing,
       {fail(Failure::Kind::screenStopped, kScreenGone)}},
      {"the save ended: cools down", Phase::finalizing, sample(Kind::saveEnded), Phase::idle, {does(Does::coolDown)}},
  };
}

// Every phase with every kind of event: the listed ones go where the row says and do what it
// says, in order; every other pair changes nothing and does nothing.
TEST(TakeFlowTest, EveryPhaseWithEveryEvent) {
  const std::vector<Row> table = rows();
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(rawValue(row.from)) + " + " + std::string(rawValue(row.event.kind)) + ": " + row.name);
    State before = in(row.from);
    if (row.given) row.given(before);
    State expected = before;
    expected.phase = row.to;
    if (row.changes) row.changes(expected);
    const TakeFlow::Step next = TakeFlow::step(before, row.event);
    EXPECT_EQ(rawValue(next.state.phase), rawValue(row.to));
    EXPECT_EQ(next.state, expected);
    EXPECT_EQ(describe(next.effects), describe(row.effects));
    EXPECT_EQ(next.effects, row.effects);
  }

  for (const Phase phase : {Phase::idle, Phase::warming, Phase::ready, Phase::rolling, Phase::finalizing}) {
    for (const Event& event : eachKind()) {
      const bool listed = std::any_of(table.begin(), table.end(), [&](const Row& row) {
        return row.from == phase && !row.given && row.event == event;
      });
      if (listed) continue;
      SCOPED_TRACE(std::string(rawValue(phase)) + " + " + std::string(rawValue(event.kind)) + ": changes nothing");
      const TakeFlow::Step next = TakeFlow::step(in(phase), event);
      EXPECT_EQ(next.state, in(phase));
      EXPECT_EQ(describe(next.effects), "nothing");
    }
  }
}

// A take from the hotkey to its save, one answer at a time, with the answers of an older
// warm-up mixed in: they change nothing, and the take opens once.
TEST(TakeFlowTest, OneTakeWithStaleAnswersMixedIn) {
  State s = in(Phase::idle);
  std::vector<std::string> seen;
  const auto run = [&](const Event& event) {
    TakeFlow::Step next = TakeFlow::step(s, event);
    s = next.state;
    seen.push_back(std::string(rawValue(event.kind)) + " \u2192 " + std::string(rawValue(s.phase)) + ": " +
                   describe(next.effects));
  };
  run(Event::rollAsked(true, true));
  run(Event::warm(true, true, false, true, true, false));
  const int64_t take = s.generation;
  run(Event::sourceLive(Source::screen, take - 1));
  run(Event::sourceLive(Source::screen, take));
  run(Event::sourceLive(Source::mic, take));
  run(Event::of(Kind::readyDue, take - 1));
  run(Event::of(Kind::readyDue, take));
  run(Event::sourceLive(Source::camera, take));
  run(Event::of(Kind::takeOpened, take));
  Event diskFull = Event::of(Kind::writeFailed, take);
  diskFull.message = kDiskFull;
  run(diskFull);
  run(Event::of(Kind::stopAsked));
  run(Event::of(Kind::saveEnded));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "rollAsked \u2192 idle: warm+autoRoll+stamp ",
                      "warm \u2192 warming: startSources+autoRoll ",
                      "sourceLive \u2192 warming: nothing",
                      "sourceLive \u2192 warming: nothing",
                      "sourceLive \u2192 warming: nothing",
                      "readyDue \u2192 warming: nothing",
                      "readyDue \u2192 warming: nothing",
                      "sourceLive \u2192 warming: openTake ",
                      "takeOpened \u2192 rolling: ready roll ",
                      "writeFailed \u2192 finalizing: finishTake(" + kDiskFull + ") fail(" + kDiskFull + ") ",
                      "stopAsked \u2192 finalizing: nothing",
                      "saveEnded \u2192 idle: coolDown ",
                  }));
}

}  // namespace
}  // namespace recorder
