#include "recorder/core/controller/recorder_commands.h"

#include <gtest/gtest.h>

#include "recorder/core/controller/testing/controller_fixture.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

using Phase = RecorderController::Phase;
using Failure = RecorderController::Failure;
using StartKind = RecorderCommands::StartOutcome::Kind;
using StopKind = RecorderCommands::StopOutcome::Kind;
using WaitKind = RecorderCommands::TakeWait::Kind;
using testing::ControllerFixture;

// Runs `task` on the fixture's loop: `meanwhile` once it has begun (the sources deliver, say),
// then the clock moves on in quarter seconds (the controller's timers and the command's deadline)
// until the task has ended.
template <class T>
std::optional<T> run(ControllerFixture& f, platform::Task<T> task, const std::function<void()>& meanwhile) {
  std::optional<T> out;
  auto body = [](platform::Task<T> t, std::optional<T>* o) -> platform::Task<> { o->emplace(co_await std::move(t)); };
  platform::spawn(f.loop, body(std::move(task), &out));
  f.loop.runUntilIdle();
  if (meanwhile) meanwhile();
  EXPECT_TRUE(f.until([&] {
    f.advance(0.25);
    return out.has_value();
  }));
  return out;
}

// What a remote start ends with in each case, and where it leaves the recorder.
TEST(RecorderCommandsTest, StartOutcomes) {
  struct Row {
    const char* name;
    std::function<void(ControllerFixture&)> before;     // before the controller is made
    std::function<void(ControllerFixture&)> prepare;    // before the start
    std::function<void(ControllerFixture&)> meanwhile;  // while the start waits
    StartKind kind;
    std::string text;
    std::optional<Failure::Kind> failure;
    Phase after;
  };
  const auto noSetup = [](ControllerFixture&) {};
  const auto everySource = [](ControllerFixture& f) {
    f.screenFrame();
    f.cameraFrame();
    f.micAudio();
  };
  const auto noScreenAccess = [](ControllerFixture& f) {
    f.defaults.set("setupScreenRequested", false);
    f.backend->setPreflight(false, false);
  };
  const Row rows[] = {
      {"every source comes", noSetup, noSetup, everySource, StartKind::rolling, "", std::nullopt, Phase::rolling},
      {"a take rolls already", noSetup, [](ControllerFixture& f) { f.rollFromHotkey(); }, noSetup,
       StartKind::alreadyRecording, "Already recording.", std::nullopt, Phase::rolling},
      {"no camera is connected", [](ControllerFixture& f) { f.system.cameras.clear(); }, noSetup,
       [](ControllerFixture& f) {
         f.screenFrame();
         f.micAudio();
       },
       StartKind::cameraWarning, CameraMicSource::noCameraText(), std::nullopt, Phase::ready},
      {"screen capture is not allowed", noScreenAccess, noSetup, noSetup, StartKind::failed,
       "Orvanta Recorder can't see your screen yet \u2014 allow it in the setup window.", Failure::Kind::noScreenAccess,
       Phase::idle},
      {"the display does not open",
       [&](ControllerFixture& f) {
         noScreenAccess(f);
         f.backend->missingDisplay = ":9";
       },
       noSetup, noSetup, StartKind::failed,
       "Orvanta Recorder can't open the display :9 \u2014 start its X server, or set DISPLAY to one that runs.",
       Failure::Kind::noDisplay, Phase::idle},
      {"neither camera nor microphone comes", noSetup, noSetup, [](ControllerFixture& f) { f.screenFrame(); },
       StartKind::failed,
       "USB Camera and the microphone didn't start \u2014 pick others with the arrows by the camera and the "
       "microphone, or switch them off",
       Failure::Kind::sourcesDidNotStart, Phase::idle},
      {"the take's files do not open",
       [](ControllerFixture& f) { f.whileOpening = [] { throw std::runtime_error("No space left on device"); }; },
       noSetup, everySource, StartKind::failed, "No space left on device", Failure::Kind::takeNotOpened, Phase::idle},
      {"the screen never delivers", noSetup, noSetup, noSetup, StartKind::notYet, "", std::nullopt, Phase::warming},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    row.before(f);
    RecorderController& c = f.make();
    RecorderCommands commands(c, {.devices = f.devices});
    row.prepare(f);
    const auto take = c.currentBaseName();
    auto settings = c.settings();
    settings.camera = true;
    const auto outcome = run(f, commands.start(settings), [&] { row.meanwhile(f); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, row.kind);
    EXPECT_EQ(outcome->text, row.text);
    EXPECT_EQ(outcome->failure ? std::optional(outcome->failure->kind) : std::nullopt, row.failure);
    if (outcome->failure) {
      EXPECT_EQ(outcome->failure->message, row.text);
    }
    EXPECT_EQ(c.phase(), row.after);
    if (row.kind == StartKind::alreadyRecording) {
      EXPECT_EQ(c.currentBaseName(), take) << "the take was left alone";
    }
    if (c.phase() == Phase::rolling) f.stopAndWait();
  }
}

// A start while the last take is still being saved waits for the save, and gives up at its
// deadline if the save takes longer; once saved, the next take starts.
TEST(RecorderCommandsTest, AStartWaitsForTheLastTakesSave) {
  for (const bool savedInTime : {true, false}) {
    SCOPED_TRACE(savedInTime ? "saved in time" : "still saving");
    ControllerFixture f;
    testing_support::Gate gate;
    f.whileFinishing = [&gate] { gate.pass(); };
    RecorderController& c = f.make();
    RecorderCommands commands(c, {.devices = f.devices});
    f.rollAndStopHeldAtTheFinish();
    ASSERT_TRUE(f.until([&] { return gate.waitForArrival(0); }));
    const auto outcome = run(f, commands.start(c.settings()), [&] {
      if (!savedInTime) return;
      gate.open();
      f.takeQueueHeld = false;
      ASSERT_TRUE(f.until([&] {
        f.advance(0);
        return c.phase() != Phase::finalizing;
      }));
      f.screenFrame();
      f.cameraFrame();
      f.micAudio();
    });
    ASSERT_TRUE(outcome);
    if (savedInTime) {
      EXPECT_EQ(outcome->kind, StartKind::rolling);
      EXPECT_EQ(c.phase(), Phase::rolling);
      f.stopAndWait();
    } else {
      EXPECT_EQ(outcome->kind, StartKind::stillSaving);
      EXPECT_EQ(outcome->text, "The last take is still saving.");
      EXPECT_EQ(c.phase(), Phase::finalizing);
      gate.open();
      f.takeQueueHeld = false;
      f.waitForSave();
    }
  }
}

// What a remote stop ends with: the saved take, nothing to stop, or why the save failed.
TEST(RecorderCommandsTest, StopOutcomes) {
  struct Row {
    const char* name;
    bool rolls;
    bool failSave;
    StopKind kind;
    std::string text;  // the start of it
  } rows[] = {
      {"saved", true, false, StopKind::saved, ""},
      {"nothing rolls", false, false, StopKind::notRecording, "Not recording."},
      {"the save fails", true, true, StopKind::failed, "Couldn't save the take: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    f.failScreenFinish = row.failSave;
    RecorderController& c = f.make();
    RecorderCommands commands(c, {.devices = f.devices});
    if (row.rolls) f.rollFromHotkey();
    const auto take = c.currentBaseName();
    const auto outcome = run(f, commands.stop(), {});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, row.kind);
    EXPECT_EQ(outcome->text.rfind(row.text, 0), 0u) << outcome->text;
    EXPECT_EQ(c.phase(), Phase::idle);
    EXPECT_EQ(outcome->take.has_value(), row.kind == StopKind::saved);
    if (outcome->take) {
      EXPECT_EQ(outcome->take->baseName, take);
      EXPECT_EQ(outcome->take, c.lastTake());
    }
    EXPECT_EQ(outcome->failure.has_value(), row.kind == StopKind::failed);
    if (outcome->failure) {
      EXPECT_EQ(outcome->failure->kind, Failure::Kind::saveFailed);
      EXPECT_EQ(outcome->failure->message, outcome->text);
    }
  }
}

// What a wait for the rolling take ends with when the take is saved or cancelled meanwhile, when
// it still rolls at the deadline, and when there is no take at all.
TEST(RecorderCommandsTest, TakeWaitOutcomes) {
  struct Row {
    const char* name;
    bool rolls;
    std::function<void(RecorderController&)> meanwhile;
    WaitKind kind;
  };
  const Row rows[] = {
      {"saved meanwhile", true, [](RecorderController& c) { c.stop(); }, WaitKind::saved},
      {"cancelled meanwhile", true, [](RecorderController& c) { c.cancel(); }, WaitKind::cancelled},
      {"still rolling at the deadline", true, [](RecorderController&) {}, WaitKind::nothing},
      {"no take at all", false, [](RecorderController&) {}, WaitKind::nothing},
      {"its save failed", true, [](RecorderController& c) { c.stop(); }, WaitKind::failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    RecorderController& c = f.make();
    RecorderCommands commands(c, {.devices = f.devices});
    f.failScreenFinish = row.kind == WaitKind::failed;  // the take's screen movie will not finish
    if (row.rolls) f.rollFromHotkey();
    const auto take = c.currentBaseName();
    const int64_t asked = f.clock.nowNanoseconds();
    const auto waited = run(f, commands.waitForTake(std::nullopt, 5), [&] { row.meanwhile(c); });
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->kind, row.kind);
    if (row.kind == WaitKind::failed) {
      EXPECT_LT(f.clock.nowNanoseconds() - asked, int64_t(5e9)) << "answered at the deadline, not at the failure";
      EXPECT_NE(waited->text.find("Couldn't save the take"), std::string::npos) << waited->text;
    }
    EXPECT_EQ(waited->take ? std::optional(waited->take->baseName) : std::nullopt,
              row.kind == WaitKind::saved ? take : std::nullopt);
    // The cancelled take's files are gone before the fixture goes; the rolling one is saved.
    if (row.kind == WaitKind::cancelled) {
      EXPECT_TRUE(f.until([&] { return f.files().empty(); }));
    }
    if (c.phase() == Phase::rolling) f.stopAndWait();
  }
}

}  // namespace
}  // namespace recorder
