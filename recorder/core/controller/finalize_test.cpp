// The end of a take: stop and cancel, the saved files, the transcript race and what follows
// the save, the triggers' rules by phase, and the start command's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/core/files/files.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/controller/start_command.h"
#include "recorder/core/controller/testing/controller_fixture.h"
#include "recorder/core/take/take_recovery.h"

namespace recorder {
namespace {

using Phase = RecorderController::Phase;
using Mode = RecorderController::Mode;
using Settings = RecorderController::Settings;
using nlohmann::json;
using testing::ControllerFixture;

json readJson(const std::filesystem::path& file) { return json::parse(platform::readFile(file)); }

std::vector<json> speedLog(const std::filesystem::path& dir) {
  std::vector<json> lines;
  std::istringstream in(platform::readFile(dir / ".reelhouse-speed.ndjson"));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

TEST(FinalizeTest, SavedTakeFilesManifestSidecarAndSpeedLog) {
  ControllerFixture f;
  RecorderController& c = f.make();
  std::vector<RecorderController::Finalized> saved;
  auto finalizedHeard =
      c.events().finalized.subscribe([&](const RecorderController::Finalized& r) { saved.push_back(r); });
  std::vector<std::filesystem::path> opened;
  auto openInEditorHeard =
      c.events().openInEditor.subscribe([&](const std::filesystem::path& p) { opened.push_back(p); });

  f.rollFromHotkey();
  const std::string base = *c.currentBaseName();
  f.advance(3.0);
  c.togglePause();  // a pause still open at the stop ends at the stop time
  f.advance(0.5);
  f.stopAndWait();
  EXPECT_FALSE(c.paused());

  const auto dir = f.dir();
  for (const char* suffix : {".mov", "_webcam.mov", "_cursor.json", "_sync.json", "_transcript.json", "_pauses.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / (base + suffix))) << suffix;
  for (const auto& name : f.files()) EXPECT_NE(name.rfind(".take-", 0), 0u) << name;

  ASSERT_EQ(saved.size(), 1u);
  const auto& r = saved[0];
  EXPECT_EQ(r.baseName, base);
  EXPECT_EQ(r.screen, dir / (base + ".mov"));
  EXPECT_EQ(r.webcam, dir / (base + "_webcam.mov"));
  EXPECT_EQ(r.sync, dir / (base + "_sync.json"));
  EXPECT_EQ(r.transcript, dir / (base + "_transcript.json"));
  EXPECT_NEAR(r.durationMs, 3500, 0.001);
  EXPECT_EQ(c.lastTake(), r);
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{r.screen});
  EXPECT_EQ(f.filmstrips, std::vector<std::string>{base});

  const json m = readJson(r.sync);
  EXPECT_EQ(m["version"], 2);
  EXPECT_EQ(m["recorder"], "reelhouse-recorder");
  EXPECT_EQ(m["baseName"], base);
  EXPECT_EQ(m["screenFileName"], base + ".mov");
  EXPECT_EQ(m["webcamFileName"], base + "_webcam.mov");
  EXPECT_EQ(m["cursorCapture"]["displayID"], "7");
  EXPECT_EQ(m["durationMs"], 3500.0);
  EXPECT_EQ(m["takeStartMonotonicNs"], ControllerFixture::kClockStart);
  EXPECT_EQ(m["videoStartOffsetMs"], 0);
  EXPECT_TRUE(m["capture"].is_object());
  EXPECT_FALSE(m.contains("mode"));
  EXPECT_EQ(m["speed"]["hotkeyToRollMs"], 0.0);
  ASSERT_TRUE(m["speed"].contains("transcriptTailMs"));

  const json t = readJson(*r.transcript);
  EXPECT_EQ(t, json::parse(R"({"aligned":false,"appliedOffsetMs":0,"durationMs":1000,"model":"parakeet-tdt-0.6b-v3",
    "source":"parakeet","timeBase":"screenFile","version":2,"words":[
    {"confidence":0.9,"endMs":400,"startMs":100,"text":"hello","timestampMs":250},
    {"confidence":0.8,"endMs":900,"startMs":500,"text":"world","timestampMs":700}]})"));

  const auto lines = speedLog(dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["baseName"], base);
  EXPECT_EQ(lines[0]["durationMs"], 3500.0);
  EXPECT_EQ(lines[0]["camera"], true);
  EXPECT_EQ(lines[0]["transcriptReady"], true);
  EXPECT_TRUE(lines[0].contains("transcriptTailMs") && lines[0].contains("hotkeyToRollMs"));

  auto stopped = f.analytics->last("recording_stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->properties.at("duration_s"), AnalyticsValue(4.0));
  EXPECT_EQ(stopped->properties.at("camera"), AnalyticsValue(true));
  EXPECT_EQ(stopped->properties.count("transcript_tail_ms"), 1u);
  EXPECT_EQ(stopped->properties.count("camera_model"), 1u);
  EXPECT_FALSE(c.hotkeyToRollMs());
}

// A text recognition still running at the stop (one took minutes on a loaded machine): the main
// loop goes on and the take is saved without it, its signals file whole before the take is
// announced; the recognition ends later and changes nothing.
TEST(FinalizeTest, AStopDoesNotWaitForATextRecognition) {
  ControllerFixture f;
  RecorderController& c = f.make();
  std::optional<RecorderController::Finalized> saved;
  std::string signalsAtSave;
  auto finalizedHeard = c.events().finalized.subscribe([&](const RecorderController::Finalized& r) {
    saved = r;
    signalsAtSave = platform::readFile(f.dir() / (r.baseName + "_signals.json"));
  });
  f.recognizer_.gate.close();  // holds the recognition's warm-up at the roll
  f.rollFromHotkey();
  ASSERT_TRUE(f.recognizer_.gate.waitForHeld());
  f.stopAndWait();
  EXPECT_EQ(f.recognizer_.gate.held(), 1) << "the save waited for the recognition";
  f.recognizer_.gate.open();
  ASSERT_TRUE(f.until([&] { return f.recognizer_.gate.held() == 0; }));

  ASSERT_TRUE(saved);
  const std::filesystem::path signals = f.dir() / (saved->baseName + "_signals.json");
  const json m = readJson(saved->sync);
  EXPECT_EQ(m["signalsFileName"], signals.filename().string());
  const std::string text = platform::readFile(signals);
  EXPECT_EQ(text, signalsAtSave);
  EXPECT_EQ(m["signalCount"], std::count(text.begin(), text.end(), '\n'));
}

// A late transcript whose file cannot be written is traced and never announced.
TEST(FinalizeTest, FailedLateWriteIsNotAnnounced) {
  ControllerFixture f;
  f.transcriberImmediate = false;
  RecorderController& c = f.make();
  int transcribed = 0;
  auto transcribedHeard =
      c.events().transcribed.subscribe([&](const std::string&, const std::filesystem::path&) { ++transcribed; });
  f.rollFromHotkey();
  const std::string base = *c.currentBaseName();
  testing::ScriptedTranscriber* t = f.transcriber;
  t->aligned = {{"hello", 120, 380, 250, 0.9}};
  c.stop();
  f.loop.runUntilIdle();
  f.advance(0.08);
  ASSERT_TRUE(f.until([&] { return t->finishing; }));
  f.advance(3.0);
  ASSERT_EQ(c.phase(), Phase::idle);
  // A folder where the transcript file should go makes its write fail.
  std::filesystem::create_directories(f.dir() / (base + "_transcript.json") / "x");
  t->release();
  t->releaseAligned();
  f.loop.runUntilIdle();
  f.loop.runUntilIdle();
  EXPECT_EQ(transcribed, 0);
}

// Stops the rolling take and waits for the save: the transcriber answers `answerAfter` seconds
// into the 3 s race, or, without it, not before the race is lost.
::testing::AssertionResult stopAndSave(ControllerFixture& f, RecorderController& c, testing::ScriptedTranscriber& t,
                                       std::optional<double> answerAfter) {
  c.stop();
  f.loop.runUntilIdle();
  f.advance(0.08);
  if (!f.until([&] { return t.finishing; })) return ::testing::AssertionFailure() << "finish() was never called";
  f.advance(answerAfter.value_or(3.0));
  if (answerAfter) t.release();
  if (!f.until([&] {
        f.advance(0);
        return c.phase() == Phase::idle;
      }))
    return ::testing::AssertionFailure() << "the take was not saved";
  return ::testing::AssertionSuccess();
}

// What the owners and the live share hear of the transcript, by whether it comes within the 3 s
// race and whether the aligner gives words.
TEST(FinalizeTest, TranscriptRace) {
  struct Row {
    const char* name;
    bool inTime, aligns;
    bool transcriptAtSave;  // Finalized.transcript and speed.transcriptTailMs
    int transcribed;        // transcribed events
    size_t sent;            // transcripts sent to the share
    bool alignedFile;
  };
  const Row rows[] = {
      {"in time, aligned", true, true, true, 1, 2, true},
      {"in time, no alignment", true, false, true, 0, 1, false},
      {"late, aligned", false, true, false, 2, 2, true},
      {"late, no alignment", false, false, false, 1, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    f.transcriberImmediate = false;
    f.brand.liveShare = true;
    RecorderController& c = f.make();
    std::optional<RecorderController::Finalized> saved;
    std::vector<std::filesystem::path> transcribed;
    auto finalizedHeard = c.events().finalized.subscribe([&](const RecorderController::Finalized& r) { saved = r; });
    auto transcribedHeard = c.events().transcribed.subscribe(
        [&](const std::string&, const std::filesystem::path& file) { transcribed.push_back(file); });
    f.rollFromHotkey();
    const std::string base = *c.currentBaseName();
    const auto file = f.dir() / (base + "_transcript.json");
    testing::ScriptedTranscriber* t = f.transcriber;
    ASSERT_NE(t, nullptr);
    if (row.aligns) t->aligned = {{"hello", 120, 380, 250, 0.9}};
    f.advance(2.0);
    ASSERT_TRUE(stopAndSave(f, c, *t, row.inTime ? std::optional(2.9) : std::nullopt));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->transcript.has_value(), row.transcriptAtSave);
    EXPECT_EQ(std::filesystem::exists(file), row.transcriptAtSave);
    const json m = readJson(saved->sync);
    EXPECT_EQ(m["speed"].contains("transcriptTailMs"), row.transcriptAtSave);
    EXPECT_EQ(speedLog(f.dir()).at(0)["transcriptReady"], row.transcriptAtSave);

    if (!row.inTime) {
      EXPECT_TRUE(transcribed.empty());
      t->release();
      ASSERT_TRUE(f.until([&] { return std::filesystem::exists(file); }));
    }
    t->releaseAligned();
    ASSERT_TRUE(f.until([&] { return transcribed.size() >= static_cast<size_t>(row.transcribed); }));
    f.loop.runUntilIdle();
    EXPECT_EQ(transcribed, std::vector<std::filesystem::path>(row.transcribed, file));
    EXPECT_EQ(f.sentTranscripts.size(), row.sent);
    for (const auto& sent : f.sentTranscripts) EXPECT_EQ(sent.second, file);
    const json sidecar = readJson(file);
    EXPECT_EQ(sidecar["aligned"], row.alignedFile);
    EXPECT_EQ(sidecar["words"].size(), row.alignedFile ? 1u : 2u);
  }
}

// A take whose speech model could not be loaded gets no transcript file, and its record says why,
// whether the answer comes within the race or after the save.
TEST(FinalizeTest, NoModelMeansNoTranscriptFile) {
  for (const bool inTime : {true, false}) {
    SCOPED_TRACE(inTime ? "in time" : "late");
    ControllerFixture f;
    f.transcriberImmediate = false;
    f.transcriberMissing = "the speech model is not installed \u2014 no network";
    RecorderController& c = f.make();
    std::optional<RecorderController::Finalized> saved;
    int transcribed = 0;
    auto finalizedHeard = c.events().finalized.subscribe([&](const RecorderController::Finalized& r) { saved = r; });
    auto transcribedHeard =
        c.events().transcribed.subscribe([&](const std::string&, const std::filesystem::path&) { ++transcribed; });
    f.rollFromHotkey();
    const std::string base = *c.currentBaseName();
    testing::ScriptedTranscriber* t = f.transcriber;
    f.advance(2.0);
    ASSERT_TRUE(stopAndSave(f, c, *t, inTime ? std::optional(1.0) : std::nullopt));
    ASSERT_TRUE(saved);
    const std::string why = "no transcript: the speech model is not installed \u2014 no network";
    if (inTime) {
      EXPECT_EQ(saved->noTranscript, why);
    } else {
      EXPECT_EQ(saved->noTranscript, std::nullopt);
      t->release();
      ASSERT_TRUE(f.until([&] { return c.lastTake() && c.lastTake()->noTranscript; }));
    }
    EXPECT_EQ(c.lastTake()->noTranscript, why);
    EXPECT_FALSE(c.lastTake()->transcript);
    f.loop.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(f.dir() / (base + "_transcript.json")));
    EXPECT_EQ(speedLog(f.dir()).at(0)["transcriptReady"], false);
    EXPECT_EQ(transcribed, 0);
  }
}

// A cancelled take with a live share: nothing of the take stays, the share is deleted with its
// share file, and the cancel is counted with its whole seconds.
TEST(FinalizeTest, CancelWithLiveShare) {
  ControllerFixture f;
  f.brand.liveShare = true;
  f.credentials = ShareCredentials{"https://share.example", "t", true, false};
  RecorderController& c = f.make();
  f.rollFromHotkey();
  const std::string base = *c.currentBaseName();
  ASSERT_TRUE(f.share && f.share->created);
  f.share->created("abc", "https://share.example/s/abc", false);
  const auto shareFile = f.dir() / (base + "_share.json");
  ASSERT_TRUE(std::filesystem::exists(shareFile));
  f.advance(2.4);
  c.cancel();
  EXPECT_EQ(c.phase(), Phase::idle);
  EXPECT_FALSE(c.currentBaseName());
  auto cancelled = f.analytics->last("recording_cancelled");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->properties.at("duration_s"), AnalyticsValue(2.0));
  ASSERT_TRUE(f.until([&] { return f.share->cancelled && !std::filesystem::exists(shareFile) && f.files().empty(); }))
      << ::testing::PrintToString(f.files());
  EXPECT_FALSE(f.share->finishedAt);
  EXPECT_FALSE(f.analytics->last("recording_stopped"));
  const size_t events = f.analytics->events().size();
  c.cancel();  // nothing left to cancel
  EXPECT_EQ(f.analytics->events().size(), events);
}

// The share's outcome at the stop: a link is copied and shown unless the save failed, whose
// failure stays on show (the link is still copied); no link leaves the status alone.
TEST(FinalizeTest, ShareLinkAfterTheSave) {
  struct Row {
    const char* name;
    bool failSave;
    std::optional<LiveShare::Link> link;
    const char* status;
  };
  const Row rows[] = {
      {"saved, link", false, LiveShare::Link{"https://share.example/s/1", false}, "Saved \u00b7 link copied"},
      {"saved, only me", false, LiveShare::Link{"https://share.example/s/2", true},
       "Saved \u00b7 link copied \u2014 only you can watch it (Only me)"},
      {"saved, no link", false, std::nullopt, "Saved"},
      {"failed, link", true, LiveShare::Link{"https://share.example/s/3", false}, "Couldn't save the take: "},
      {"failed, no link", true, std::nullopt, "Couldn't save the take: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    f.brand.liveShare = true;
    f.credentials = ShareCredentials{"https://share.example", "t", true, false};
    f.shareLink = row.link;
    f.failScreenFinish = row.failSave;
    RecorderController& c = f.make();
    std::vector<RecorderController::Failure> failures;
    std::vector<RecorderController::Status> statuses;
    auto failedHeard =
        c.events().failed.subscribe([&](const RecorderController::Failure& failure) { failures.push_back(failure); });
    auto statusWatch = c.published().status.subscribe(f.loop, [&](const std::optional<RecorderController::Status>& s) {
      if (s) statuses.push_back(*s);
    });
    f.rollFromHotkey();
    ASSERT_TRUE(f.share);
    f.advance(1.5);
    f.stopAndWait();
    ASSERT_TRUE(f.share->finishedDurationMs);
    EXPECT_NEAR(*f.share->finishedDurationMs, 1500, 0.001);
    if (row.failSave) {
      // The failure stays the last word: no "Saved …" text ever shows.
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].kind, RecorderController::Failure::Kind::saveFailed);
      EXPECT_EQ(failures[0].message.rfind(row.status, 0), 0u) << failures[0].message;
      for (const auto& s : statuses) EXPECT_EQ(s, testing::failedStatus(failures[0].message));
    } else {
      EXPECT_EQ(c.status(), testing::savedStatus(row.status, /*linkCopied=*/row.link.has_value()));
      EXPECT_TRUE(failures.empty());
    }
    EXPECT_EQ(f.clipboard, row.link ? row.link->url : "");
    EXPECT_EQ(c.lastShareURL(), row.link ? std::optional<std::string>(row.link->url) : std::nullopt);
    EXPECT_EQ(f.analytics->last("share_live_ready").has_value(), row.link.has_value());
  }
}

TEST(FinalizeTest, StudioTakeBackdropAndMode) {
  ControllerFixture f;
  RecorderController& c = f.make();
  Settings s = c.settings();
  s.studioAspect = FrameAspect::square;
  c.setSettings(s);
  c.enterStudio();
  f.loop.runUntilIdle();
  f.cameraFrame(1280, 720);
  f.micAudio();
  ASSERT_TRUE(f.untilPhase(Phase::ready));
  c.recordButton();
  const std::string base = *c.currentBaseName();
  f.advance(1.0);
  f.stopAndWait();
  EXPECT_EQ(platform::readFile(f.dir() / (base + "_backdrop.json")), "{\"enabled\":false}");
  const json m = readJson(f.dir() / (base + "_sync.json"));
  EXPECT_EQ(m["mode"], "studio");
  EXPECT_FALSE(m.contains("webcamFileName"));
  EXPECT_TRUE(m["capture"].is_object());
  EXPECT_EQ(c.mode(), Mode::screen);
}

// What each trigger does by phase.
TEST(FinalizeTest, TriggerRules) {
  ControllerFixture f;
  RecorderController& c = f.make();

  // The hotkey twice while warming only arms auto-roll again; a third press after the roll stops.
  c.hotkeyPressed();
  const int64_t generation = c.generation();
  c.hotkeyPressed();
  EXPECT_EQ(c.generation(), generation);
  EXPECT_TRUE(c.autoRoll());
  f.loop.runUntilIdle();
  f.screenFrame();
  f.cameraFrame();
  f.micAudio();
  ASSERT_TRUE(f.untilPhase(Phase::rolling));
  c.recordRemotely();  // nothing while rolling
  EXPECT_EQ(c.phase(), Phase::rolling);
  c.hotkeyPressed();
  EXPECT_EQ(c.phase(), Phase::finalizing);
  c.recordButton();  // nothing while finalising
  EXPECT_EQ(c.phase(), Phase::finalizing);
  f.waitForSave();

  // The start command with equal settings while ready rolls at once; the source is kept.
  f.readyFromShow();
  c.startFromRPC(c.settings());
  EXPECT_EQ(c.phase(), Phase::rolling);
  EXPECT_EQ(c.rollSource(), "button");  // the last trigger that set it
  EXPECT_TRUE(c.hotkeyToRollMs());
  f.stopAndWait();

  // leaveStudio in screen mode does nothing; enterStudio while a screen warm-up is ready hides
  // the island and warms the studio; a remote record then closes the studio for a screen take.
  c.showReady();
  c.leaveStudio();
  EXPECT_EQ(c.phase(), Phase::warming);
  int hidden = 0;
  auto hideHeard = c.events().hide.subscribe([&] { ++hidden; });
  EXPECT_TRUE(c.enterStudio());
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(c.mode(), Mode::studio);
  EXPECT_EQ(c.phase(), Phase::warming);
  c.recordRemotely();
  EXPECT_EQ(c.mode(), Mode::screen);
  EXPECT_EQ(c.phase(), Phase::warming);
  EXPECT_TRUE(c.autoRoll());
  EXPECT_EQ(c.rollSource(), "remote");
}

TEST(FinalizeTest, LineProtocolSaveIsNotOpenedNorCleared) {
  ControllerFixture f(/*rpcMode=*/true);
  RecorderController& c = f.make();
  int opened = 0, finalized = 0, hidden = 0;
  auto openInEditorHeard = c.events().openInEditor.subscribe([&](const std::filesystem::path&) { ++opened; });
  auto finalizedHeard = c.events().finalized.subscribe([&](const RecorderController::Finalized&) { ++finalized; });
  auto hideHeard = c.events().hide.subscribe([&] { ++hidden; });
  f.rollFromHotkey();
  f.stopAndWait();
  f.advance(2.0);
  EXPECT_EQ(finalized, 1);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(c.status(), testing::savedStatus());
}

// A movie that cannot be written stops the take at once, with the reason on every surface; the
// take is saved with what was written, and the reason stays on show with where the footage is.
TEST(FinalizeTest, WriteFailureStopsTheTakeAndSavesWhatWasWritten) {
  const struct {
    platform::Error error;
    std::string reason;
  } cases[] = {
      {platform::Error::fromErrno(ENOSPC, "Could not write x"), "The disk is full"},
      {platform::Error::fromErrno(EIO, "Could not write x"), "Could not write x: " + std::string(strerror(EIO))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ControllerFixture f;
    RecorderController& rc = f.make();
    std::vector<RecorderController::Failure> failures;
    auto failedHeard =
        rc.events().failed.subscribe([&](const RecorderController::Failure& failure) { failures.push_back(failure); });
    f.rollFromHotkey();
    const std::string base = *rc.currentBaseName();
    f.advance(65.4);
    // The camera movie fails: its fake file holds no picture, so only the screen movie is saved.
    auto webcam = std::find_if(f.writers.begin(), f.writers.end(),
                               [](const auto& w) { return w.first.ends_with("_webcam.mov"); });
    ASSERT_NE(webcam, f.writers.end());
    std::thread([&] { webcam->second->failWhileWriting(c.error); }).join();  // an encoder's thread
    const std::string stopped = c.reason + " \u2014 the take stopped at 1:05";
    ASSERT_TRUE(f.until([&] { return rc.phase() != Phase::rolling; }));
    EXPECT_EQ(rc.status(), testing::failedStatus(stopped));
    EXPECT_EQ(failures,
              (std::vector<RecorderController::Failure>{{RecorderController::Failure::Kind::writeFailed, stopped}}));
    f.waitForSave();

    ASSERT_TRUE(rc.lastTake());
    EXPECT_EQ(rc.lastTake()->baseName, base);
    EXPECT_FALSE(rc.lastTake()->webcam);
    const std::string shown = stopped + " \u2014 the footage is in " + (f.dir() / (base + ".mov")).string();
    EXPECT_EQ(rc.status(), testing::failedStatus(shown));
    EXPECT_EQ(rc.saveFailure(), shown);
    EXPECT_TRUE(std::filesystem::exists(f.dir() / (base + "_sync.json")));
    for (const auto& name : f.files()) EXPECT_NE(name.rfind(".take-", 0), 0u) << name;
    EXPECT_TRUE(std::filesystem::exists(f.dir() / TakeRecovery::kAsideFolder)) << "the camera movie is kept";
    f.advance(2.0);
    EXPECT_EQ(rc.status(), testing::failedStatus(shown)) << "kept until the next take";
  }
}

TEST(StartCommandTest, FieldsOverTheCurrentSettings) {
  Settings current;
  current.displayID = 5;
  current.studioAspect = FrameAspect::square;
  current.hideOtherApps = true;
  // The displays connected: 2, 3 and 4294967295.
  const auto hasDisplay = [](uint32_t id) { return id == 2 || id == 3 || id == 4294967295u; };
  struct Row {
    const char* command;
    std::optional<uint32_t> displayID;
    bool camera, microphone, systemAudio;
  };
  const Row rows[] = {
      {R"({"type":"start"})", 5, false, true, false},
      {R"({"source":{"id":2},"webcam":true,"microphone":false,"systemAudio":true})", 2, true, false, true},
      {R"({"source":{"id":4294967295}})", 4294967295u, false, true, false},
      {R"({"source":{"id":3.0}})", 3, false, true, false},
      // An id or a source of another type counts as missing: the current display is kept.
      {R"({"source":{"id":"2"}})", 5, false, true, false},
      {R"({"source":2,"webcam":"yes","microphone":0})", 5, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const json command = json::parse(row.command, nullptr, false);
    const StartSettings start = startSettings(current, command, hasDisplay);
    ASSERT_FALSE(start.refusal) << *start.refusal;
    const Settings& s = start.settings;
    EXPECT_EQ(s.displayID, row.displayID);
    EXPECT_EQ(s.camera, row.camera);
    EXPECT_EQ(s.microphone, row.microphone);
    EXPECT_EQ(s.systemAudio, row.systemAudio);
    EXPECT_EQ(s.studioAspect, FrameAspect::square);
    EXPECT_EQ(s.hideOtherApps, true);
  }
  // A number that is no display id refuses the command (the line protocol's own table of these
  // goes through the server); not finite numbers only come from a program, never from JSON text.
  for (double id : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -1.0, 2.5})
    EXPECT_TRUE(startSettings(current, json{{"source", {{"id", id}}}}, hasDisplay).refusal) << id;
  // A display id that names no display connected refuses it too.
  const StartSettings none = startSettings(current, json::parse(R"({"source":{"id":4}})"), hasDisplay);
  EXPECT_EQ(none.refusal, "No display has the id 4 (\"list-sources\" lists them).");
  const Settings ids =
      startSettings(current, json::parse(R"({"cameraId":"c","microphoneId":"m"})"), hasDisplay).settings;
  EXPECT_EQ(ids.cameraID, "c");
  EXPECT_EQ(ids.microphoneID, "m");
}

}  // namespace
}  // namespace recorder
