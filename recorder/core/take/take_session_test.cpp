#include "recorder/core/take/take_session.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/capture/input/fake_input.h"
#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "platform/core/time/wall_clock.h"
#include "platform/media/decode/movie_extent.h"
#include "platform/media/encode/asset_writer.h"
#include "tests/support/fake_asset_writer.h"
#include "recorder/capture/signals/signals_test_support.h"
#include "recorder/core/take/testing/recording_neighbours.h"
#include "recorder/core/take/take_recovery.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using platform::FakeAssetWriter;
using platform::MediaTime;
using platform::SampleBuffer;
using testing::RecordingLiveShare;

MediaTime ms(double v) { return MediaTime::fromSeconds(v / 1000.0); }

SampleBuffer frame(double atMs, int w = 64, int h = 36) {
  return SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, w, h), ms(atMs),
                             MediaTime(1, 30));
}

SampleBuffer audio(double atMs) {
  auto payload = std::make_shared<platform::AudioPayload>();
  payload->format = {48000, 1, platform::SampleFormat::Float32};
  payload->bytes.resize(480 * 4);
  return SampleBuffer::audio(payload, ms(atMs));
}

// A transcriber that keeps what it is given.
class RecordingTranscriber final : public StreamingTranscriber {
 public:
  void begin(MediaTime at) override { begun = at; }
  void append(const SampleBuffer& s) override { appended.push_back(s.presentationTime()); }
  platform::Task<std::vector<TranscriptWord>> finish() override { co_return std::vector<TranscriptWord>{}; }
  platform::Task<std::vector<TranscriptWord>> alignedWords() override { co_return std::vector<TranscriptWord>{}; }
  int64_t durationMs() const override { return 0; }
  MediaTime begun;
  std::vector<MediaTime> appended;
};

class TakeSessionTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.reset(); }

  // Fake asset writers that leave an empty movie file behind, as a real writer leaves its file.
  TakeSession::Services services() {
    TakeSession::Services s;
    s.makeWriter = [this](const fs::path& url) {
      auto writer = std::make_unique<FakeAssetWriter>();
      std::ofstream(url).put('\0');
      const std::string name = url.filename().string();
      const bool webcam = name.ends_with("_webcam.mov");
      writer->failToStart = webcam ? failWebcamStart_ : failScreenStart_;
      writer->failToFinish = webcam ? failWebcamFinish_ : false;
      (webcam ? webcamFake_ : screenFake_) = writer.get();
      return writer;
    };
    s.makeTranscriber = [this] {
      auto t = std::make_unique<RecordingTranscriber>();
      transcriber_ = t.get();
      return t;
    };
    s.cursorInput = [] {
      return CursorRecorder::Input{std::make_shared<platform::FakeInputMonitor>(),
                                   std::make_shared<platform::FakePointerState>()};
    };
    s.signalsEnvironment = [this] {
      SignalsRecorder::Environment env;
      env.accessibility = &accessibility_;
      env.workspace = &workspace_;
      env.events = std::make_shared<platform::FakeInputMonitor>();
      env.recognizer = &recognizer_;
      return env;
    };
    return s;
  }

  TakeSession& open(TakeSession::Plan plan) {
    session_ = std::make_unique<TakeSession>(dir_, plan, services());
    return *session_;
  }

  // A second of a take with a camera, saved as `base`.
  TakeSession::Output savedCameraTake(const std::string& base) {
    TakeSession::Plan plan = screenPlan();
    plan.cameraSize = platform::Size{640, 360};
    TakeSession& s = open(plan);
    s.begin(ms(1'000), frame(1'000), frame(1'000));
    s.startRecorders();
    TakeSession::Output out = s.finish(ms(2'000), std::nullopt, base);
    s.markSaved();
    return out;
  }

  static TakeSession::Plan screenPlan() {
    TakeSession::Plan plan;
    plan.screenSize = {1280, 720};
    plan.geometry = CaptureGeometry(1, 1.0, {0, 0, 1280, 720}, {0, 0, 1280, 720});
    return plan;
  }

  std::set<std::string> files(const fs::path& in) const {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(in)) names.insert(e.path().filename().string());
    return names;
  }
  std::set<std::string> files() const { return files(dir_); }

  testing_support::TempDir tmp_{"orvanta-take-session"};
  const fs::path dir_ = tmp_.path();
  std::unique_ptr<TakeSession> session_;
  FakeAssetWriter* screenFake_ = nullptr;
  FakeAssetWriter* webcamFake_ = nullptr;
  RecordingTranscriber* transcriber_ = nullptr;
  bool failScreenStart_ = false, failWebcamStart_ = false, failWebcamFinish_ = false;
  testing::FakeAccessibility accessibility_;
  testing::FakeWorkspace workspace_;
  testing::FakeRecognizer recognizer_;
};

TEST_F(TakeSessionTest, TracksAndVideoSettingsFollowThePlan) {
  struct Case {
    const char* name;
    bool mic, system, camera, face;
    platform::Size screen;
    std::vector<std::pair<int, int64_t>> screenAudio, webcamAudio;  // (channels, bit rate) per track
    int screenFps;
    std::optional<int64_t> screenBitrate;
  } cases[] = {
      {"mic and system audio", true, true, false, false, {1280, 720}, {{1, 128000}, {2, 192000}}, {}, 60, {}},
      {"camera takes the mic", true, false, true, false, {1280, 720}, {}, {{1, 128000}}, 60, {}},
      {"camera, mic and system audio", true, true, true, false, {1280, 720}, {{2, 192000}}, {{1, 128000}}, 60, {}},
      {"tall studio picture", false, false, false, true, {1080, 1920}, {}, {}, 30, 10'368'000},
      {"small studio picture gets the floor", false, false, false, true, {640, 360}, {}, {}, 30, 6'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeSession::Plan plan = screenPlan();
    plan.screenSize = c.screen;
    plan.microphone = c.mic;
    plan.systemAudio = c.system;
    plan.face = c.face;
    if (c.camera) plan.cameraSize = platform::Size{1280, 720};
    webcamFake_ = nullptr;
    TakeSession& s = open(plan);
    std::vector<std::pair<int, int64_t>> screenAudio, webcamAudio;
    for (auto& a : screenFake_->audioSettings) screenAudio.emplace_back(a.channels, a.bitRate);
    EXPECT_EQ(screenAudio, c.screenAudio);
    if (webcamFake_) {
      for (auto& a : webcamFake_->audioSettings) webcamAudio.emplace_back(a.channels, a.bitRate);
      ASSERT_EQ(webcamFake_->videoSettings.size(), 1u);
      EXPECT_EQ(webcamFake_->videoSettings[0].codec, platform::VideoCodec::H264);
      EXPECT_EQ(webcamFake_->videoSettings[0].compression.averageBitRate, 3'000'000);
    }
    EXPECT_EQ(webcamAudio, c.webcamAudio);
    EXPECT_EQ(webcamFake_ != nullptr, c.camera);
    ASSERT_EQ(screenFake_->videoSettings.size(), 1u);
    const auto& v = screenFake_->videoSettings[0];
    EXPECT_EQ(v.codec, platform::VideoCodec::HEVC);
    EXPECT_EQ(v.compression.expectedSourceFrameRate, c.screenFps);
    EXPECT_EQ(v.compression.averageBitRate, c.screenBitrate);
    EXPECT_EQ(s.systemTrack(), c.system ? std::optional<int>(c.mic && !c.camera ? 1 : 0) : std::nullopt);
    EXPECT_EQ(transcriber_ != nullptr, c.mic);
    transcriber_ = nullptr;
    s.discard();
    EXPECT_TRUE(files().empty()) << "discard leaves files";
  }
}

TEST_F(TakeSessionTest, PauseLogRoundsDropsShortPausesAndClosesAnOpenOne) {
  using P = TakeSession::Pause;
  EXPECT_FALSE(TakeSession::pauseLog({P{1000, 1050}}, 5000));
  EXPECT_FALSE(TakeSession::pauseLog({}, 5000));
  auto log = TakeSession::pauseLog({P{1000, 1050}, P{2000.4, 2100.5}, P{4000, std::nullopt}}, 4500.2);
  ASSERT_TRUE(log);
  EXPECT_EQ(
      nlohmann::json::parse(*log),
      nlohmann::json::parse(R"({"pauses":[{"endMs":2101,"startMs":2000},{"endMs":4500,"startMs":4000}],"version":1})"));
}

TEST_F(TakeSessionTest, PausesIgnoreRepeatsAndResumeNeverEndsBeforeTheStart) {
  TakeSession& s = open(screenPlan());
  s.begin(ms(10'000), std::nullopt, std::nullopt);
  s.startRecorders();
  s.resume(ms(10'500));  // no pause: ignored
  s.pause(ms(9'000));    // before the roll: starts at 0
  s.pause(ms(11'000));   // already paused: ignored
  s.resume(ms(10'400));
  s.pause(ms(12'000));
  s.resume(ms(11'000));  // before its start: ends at its start
  ASSERT_EQ(s.pauses().size(), 2u);
  EXPECT_EQ(s.pauses()[0].startMs, 0);
  EXPECT_EQ(s.pauses()[0].endMs, 400);
  EXPECT_EQ(s.pauses()[1].startMs, 2000);
  EXPECT_EQ(s.pauses()[1].endMs, 2000);
  s.discard();
}

TEST_F(TakeSessionTest, SavedTakeHasFinalNamesSeedsTailAndPauseLog) {
  TakeSession::Plan plan = screenPlan();
  plan.microphone = true;
  plan.cameraSize = platform::Size{640, 360};
  TakeSession& s = open(plan);
  auto live = std::make_shared<RecordingLiveShare>();
  s.setLive(live);
  s.begin(ms(10'000), frame(9'000), frame(9'001));  // camera seed 999 ms old: written at the roll
  s.startRecorders();
  s.micAudio(audio(9'990));  // before the roll: refused, not passed on
  s.micAudio(audio(10'010));
  s.screenWriter().appendVideo(frame(19'990));
  s.pause(ms(11'000));  // still open at the stop
  s.screenWriter().stop(ms(20'000));
  TakeSession::Output out = s.finish(ms(20'000), frame(19'995), "Take_A");
  s.markSaved();

  EXPECT_EQ(files(), (std::set<std::string>{"Take_A.mov", "Take_A_webcam.mov", "Take_A_cursor.json",
                                            "Take_A_signals.json", "Take_A_pauses.json"}));
  EXPECT_EQ(out.screen, dir_ / "Take_A.mov");
  EXPECT_EQ(out.webcam, dir_ / "Take_A_webcam.mov");
  EXPECT_EQ(out.signals, dir_ / "Take_A_signals.json");
  const std::string pauseLog = platform::readFile(dir_ / "Take_A_pauses.json");
  EXPECT_NE(pauseLog.find('\n'), std::string::npos) << "pretty-printed";
  EXPECT_EQ(nlohmann::json::parse(pauseLog),
            nlohmann::json::parse(R"({"pauses":[{"endMs":10000,"startMs":1000}],"version":1})"));

  // Screen: the seed re-timed to the roll, the frame at 19,990 ms and the tail 1 ms before the stop.
  std::vector<MediaTime> screenTimes;
  for (auto& f : screenFake_->inputs[0]->appended()) screenTimes.push_back(f.presentationTime());
  EXPECT_EQ(screenTimes, (std::vector<MediaTime>{ms(10'000), ms(19'990), ms(19'999)}));
  EXPECT_EQ(webcamFake_->inputs[0]->appended().size(), 1u);
  EXPECT_EQ(webcamFake_->inputs[0]->appended()[0].presentationTime(), ms(10'000));
  EXPECT_EQ(transcriber_->begun, ms(10'000));
  EXPECT_EQ(transcriber_->appended, std::vector<MediaTime>{ms(10'010)});
  EXPECT_EQ(live->appended, std::vector<MediaTime>{ms(10'010)});
  EXPECT_EQ(out.screenStats.frameCount, 3);
  ASSERT_TRUE(out.webcamStats);
  EXPECT_FALSE(out.screenAudioStartMs) << "the microphone is in the camera movie";
}

TEST_F(TakeSessionTest, SeedsAndTailsAtTheirLimits) {
  struct Case {
    const char* name;
    double cameraSeedMs;
    double lastFrameMs;
    size_t webcamFrames;
    size_t screenFrames;
  } cases[] = {
      {"seed 1,000 ms old is ignored; last frame 9,999.5 ms gets no tail", 9'000, 19'999.5, 0, 2},
      {"seed 999 ms old is written; last frame 9,990 ms gets a tail", 9'001, 19'990, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeSession::Plan plan = screenPlan();
    plan.cameraSize = platform::Size{640, 360};
    TakeSession& s = open(plan);
    s.begin(ms(10'000), frame(9'500), frame(c.cameraSeedMs));
    s.startRecorders();
    s.screenWriter().appendVideo(frame(c.lastFrameMs));
    s.finish(ms(20'000), frame(c.lastFrameMs), "Take_" + std::to_string(c.webcamFrames));
    EXPECT_EQ(webcamFake_->inputs[0]->appended().size(), c.webcamFrames);
    EXPECT_EQ(screenFake_->inputs[0]->appended().size(), c.screenFrames);
  }
}

TEST_F(TakeSessionTest, MicrophoneWithoutCameraStartsTheScreenAudio) {
  TakeSession::Plan plan = screenPlan();
  plan.microphone = true;
  plan.systemAudio = true;
  TakeSession& s = open(plan);
  s.begin(ms(10'000), frame(10'000), std::nullopt);
  s.startRecorders();
  s.screenWriter().appendAudio(audio(10'100), *s.systemTrack());  // system audio first, on track 1
  s.micAudio(audio(10'250.5));
  TakeSession::Output out = s.finish(ms(11'000), std::nullopt, "Take_Mic");
  ASSERT_TRUE(out.screenAudioStartMs);
  EXPECT_NEAR(*out.screenAudioStartMs, 250.5, 1e-6);
  EXPECT_FALSE(out.webcam);
  EXPECT_FALSE(fs::exists(dir_ / "Take_Mic_pauses.json"));
}

// Sound without a picture is no screen movie: the take fails and nothing takes the final names.
TEST_F(TakeSessionTest, ScreenMovieWithoutAnyVideoFrameFailsItsFinish) {
  TakeSession::Plan plan = screenPlan();
  plan.microphone = true;
  TakeSession& s = open(plan);
  s.begin(ms(1'000), std::nullopt, std::nullopt);
  s.startRecorders();
  s.micAudio(audio(1'100));
  try {
    s.finish(ms(2'000), std::nullopt, "Take_Silent");
    FAIL() << "the finish did not fail";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.domain(), "Reelhouse");
    EXPECT_EQ(e.code(), 3);
  }
  for (const auto& name : files()) EXPECT_NE(name.rfind("Take_Silent", 0), 0u) << name;
}

// A camera movie without a readable picture is kept aside, never deleted; the take is saved.
TEST_F(TakeSessionTest, FailedCameraMovieIsMovedAsideAndTheTakeSaved) {
  failWebcamFinish_ = true;
  TakeSession::Output out = savedCameraTake("Take_B");
  EXPECT_FALSE(out.webcam);
  EXPECT_TRUE(out.webcamStats);
  EXPECT_EQ(files(), (std::set<std::string>{"Take_B.mov", "Take_B_cursor.json", "Take_B_signals.json",
                                            TakeRecovery::kAsideFolder}));
  EXPECT_EQ(files(dir_ / TakeRecovery::kAsideFolder),
            std::set<std::string>{"take-" + session_->tempID() + "_webcam.mov"});
}

// A file that already has one of the take's final names: the whole take moves to the next free
// name, and the file is left as it was.
TEST_F(TakeSessionTest, TakenFinalNameSavesTheTakeUnderTheNextFreeName) {
  for (const char* clash : {"_webcam.mov", ".mov", "_sync.json"}) {
    SCOPED_TRACE(clash);
    for (const auto& name : files()) fs::remove_all(dir_ / name);
    platform::atomicWrite(dir_ / (std::string("Take_2026-03-05-14.00.59") + clash), "another file");
    TakeSession::Output out = savedCameraTake("Take_2026-03-05-14.00.59");
    EXPECT_EQ(out.baseName, "Take_2026-03-05-14.01.00");
    EXPECT_EQ(out.webcam, dir_ / "Take_2026-03-05-14.01.00_webcam.mov");
    EXPECT_EQ(files(),
              (std::set<std::string>{std::string("Take_2026-03-05-14.00.59") + clash, "Take_2026-03-05-14.01.00.mov",
                                     "Take_2026-03-05-14.01.00_webcam.mov", "Take_2026-03-05-14.01.00_cursor.json",
                                     "Take_2026-03-05-14.01.00_signals.json"}));
    EXPECT_EQ(platform::readFile(dir_ / (std::string("Take_2026-03-05-14.00.59") + clash)), "another file");
  }
}

TEST_F(TakeSessionTest, BaseNameThatIsNotAPlainFileNameIsRefusedBeforeAnythingMoves) {
  TakeSession& s = open(screenPlan());
  s.begin(ms(1'000), frame(1'000), std::nullopt);
  s.startRecorders();
  const std::set<std::string> before = files();
  for (const char* base : {"../x", "a/b", "..", "", "/tmp/x"}) {
    SCOPED_TRACE(base);
    EXPECT_THROW(s.finish(ms(2'000), std::nullopt, base), platform::Error);
    EXPECT_EQ(files(), before);
  }
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.mov"));
  TakeSession::Output out = s.finish(ms(2'000), std::nullopt, "Take_D");
  EXPECT_EQ(out.screen, dir_ / "Take_D.mov");
}

TEST_F(TakeSessionTest, OpenFailureKeepsTheTemporaryFiles) {
  failWebcamStart_ = true;
  TakeSession::Plan plan = screenPlan();
  plan.cameraSize = platform::Size{640, 360};
  try {
    TakeSession s(dir_, plan, services());
    FAIL() << "opened";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.domain(), "Reelhouse");
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(e.message(), "Could not open the take files");
  }
  std::set<std::string> left = files();
  ASSERT_FALSE(left.empty());
  for (auto& name : left) EXPECT_TRUE(name.starts_with(".take-")) << name;
  EXPECT_EQ(left.size(), 5u) << "screen and camera movies, cursor and signals files, the lock file";
}

TEST_F(TakeSessionTest, ExistingFinalNameIsNeverReplaced) {
  platform::atomicWrite(dir_ / "Take_C.mov", "earlier take");
  TakeSession& s = open(screenPlan());
  s.begin(ms(1'000), frame(1'000), std::nullopt);
  s.startRecorders();
  const fs::path temporary = s.temporaryURL(".mov");
  EXPECT_THROW(s.finish(ms(2'000), std::nullopt, "Take_C"), platform::Error);
  EXPECT_EQ(platform::readFile(dir_ / "Take_C.mov"), "earlier take");
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(dir_ / "Take_C_cursor.json"));
}

TEST_F(TakeSessionTest, StudioTakeCropsTheCameraIntoTheScreenMovieAndLeavesAnEmptyCursorFile) {
  TakeSession::Plan plan = screenPlan();
  plan.face = true;
  plan.screenSize = {360, 640};
  TakeSession& s = open(plan);
  s.begin(ms(1'000), std::nullopt, frame(1'000, 1280, 720));
  s.startRecorders();
  s.cameraFrame(frame(1'033, 1280, 720));
  TakeSession::Output out = s.finish(ms(2'000), frame(1'500), "Take_S");
  auto written = screenFake_->inputs[0]->appended();
  ASSERT_EQ(written.size(), 3u) << "seed, frame and the last cropped frame as tail";
  for (auto& f : written) {
    EXPECT_EQ(f.imageBuffer()->width(), 360);
    EXPECT_EQ(f.imageBuffer()->height(), 640);
  }
  EXPECT_EQ(written.back().presentationTime(), ms(1'999));
  EXPECT_EQ(fs::file_size(out.cursor), 0u);
  EXPECT_EQ(out.cursorDiagnostics.eventCount, 0);
}

// Takes recorded into real movies and left behind as a killed recorder leaves them: the session
// is dropped without finish or discard, so its last fragment never reaches the file.
class TakeRecoveryTest : public TakeSessionTest {
 protected:
  TakeSession::Services services() {
    TakeSession::Services s = TakeSessionTest::services();
    s.makeWriter = platform::makeQuickTimeWriter;
    return s;
  }

  static TakeSession::Plan plan(bool camera = false) {
    TakeSession::Plan p;
    p.screenSize = {160, 90};
    p.geometry = CaptureGeometry(7, 2.0, {100, 0, 320, 180}, {0, 0, 320, 180});
    if (camera) p.cameraSize = platform::Size{160, 90};
    return p;
  }

  static SampleBuffer picture(double atMs) {
    return SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, 160, 90), ms(atMs),
                               MediaTime(1, 30));
  }

  // A session that rolled at 10 s and wrote `seconds` of 30 fps screen (and camera) frames.
  std::unique_ptr<TakeSession> rolled(double seconds, bool camera = false) {
    auto s = std::make_unique<TakeSession>(dir_, plan(camera), services());
    s->begin(ms(10'000), std::nullopt, std::nullopt);
    s->startRecorders();
    double t = 10'000;
    const auto capture = [&] {
      s->screenWriter().appendVideo(picture(t));
      if (camera) s->cameraFrame(picture(t));
      t += 1000.0 / 30;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // about as fast as a capture
    };
    while (t < 10'000 + seconds * 1000) capture();
    // A busy machine's encoder drops pictures that wait too long, as a live capture's would:
    // capture on until the file holds all but the fragment still being written.
    const fs::path movie = s->temporaryURL(".mov");
    EXPECT_TRUE(testing_support::waitUntil(
        [&] {
          auto extent = platform::readMovieExtent(movie);
          if (extent && extent->videoEnd.seconds() >= seconds - 1.0) return true;
          capture();
          return false;
        },
        120));
    return s;
  }
};

TEST_F(TakeRecoveryTest, LeftoverOfAKilledTakeBecomesASavedTakeWithItsManifest) {
  for (bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "with camera" : "screen only");
    rolled(3.0, camera).reset();
    for (const auto& name : files(dir_)) ASSERT_TRUE(name.starts_with(".take-")) << name;

    const std::vector<std::string> saved = TakeRecovery::recover(dir_);
    ASSERT_EQ(saved.size(), 1u);
    const std::string base = saved[0];
    EXPECT_TRUE(base.starts_with("Take_")) << base;
    std::set<std::string> want = {base + ".mov", base + "_cursor.json", base + "_signals.json", base + "_sync.json"};
    if (camera) want.insert(base + "_webcam.mov");
    EXPECT_EQ(files(dir_), want) << "no hidden file is left";

    const platform::Json m = platform::readJsonObject(dir_ / (base + "_sync.json"));
    EXPECT_EQ(m["baseName"], base);
    EXPECT_EQ(m["version"], 2);
    EXPECT_EQ(m["screenFileName"], base + ".mov");
    EXPECT_EQ(m["cursorFileName"], base + "_cursor.json");
    EXPECT_EQ(m["signalsFileName"], base + "_signals.json");
    EXPECT_EQ(m["takeStartMonotonicNs"], 10'000'000'000ull) << "the roll, kept in the lock file";
    EXPECT_EQ(m["screenSessionStartSeconds"], 10.0);
    EXPECT_EQ(m["cursorCapture"]["displayID"], "7");
    EXPECT_EQ(m["cursorCapture"]["displayBoundsPx"]["x"], 100);
    EXPECT_EQ(m["cursorCapture"]["scaleFactor"], 2.0);
    EXPECT_EQ(m["cursorDiagnostics"]["captureState"], "recorded");
    EXPECT_FALSE(m.contains("mode"));
    // A killed writer loses at most its last fragment (half a second of keyframes).
    const auto extent = platform::readMovieExtent(dir_ / (base + ".mov"));
    ASSERT_TRUE(extent);
    EXPECT_GE(m["durationMs"].get<double>(), 2'000);
    EXPECT_NEAR(m["durationMs"].get<double>(), extent->videoEnd.seconds() * 1000, 1);
    EXPECT_EQ(m["screenDiagnostics"]["frameCount"], extent->videoFrames);
    EXPECT_EQ(m.contains("webcamFileName"), camera);
    EXPECT_EQ(m.contains("webcamDiagnostics"), camera);
    EXPECT_EQ(m.contains("webcamSessionStartSeconds"), camera);
    for (const auto& name : files(dir_)) fs::remove(dir_ / name);
  }
}

TEST_F(TakeRecoveryTest, OpenTakeOfARunningRecorderIsNeverTouched) {
  auto open = rolled(1.0);
  const std::set<std::string> before = files(dir_);
  EXPECT_TRUE(TakeRecovery::recover(dir_).empty());
  EXPECT_EQ(files(dir_), before);
  // It is still the session's own: it saves under its name.
  open->screenWriter().stop(ms(11'000));
  TakeSession::Output out = open->finish(ms(11'000), std::nullopt, "Take_Own");
  open->markSaved();
  EXPECT_EQ(files(dir_), (std::set<std::string>{"Take_Own.mov", "Take_Own_cursor.json", "Take_Own_signals.json"}));
}

TEST_F(TakeRecoveryTest, LeftoverWithoutAFrameIsMovedAsideAndATakenNameIsNotReplaced) {
  // Prepared, never rolled: movies without a frame.
  std::make_unique<TakeSession>(dir_, plan(), services()).reset();
  EXPECT_TRUE(TakeRecovery::recover(dir_).empty());
  EXPECT_EQ(files(dir_), std::set<std::string>{TakeRecovery::kAsideFolder});
  const std::set<std::string> aside = files(dir_ / TakeRecovery::kAsideFolder);
  EXPECT_EQ(aside.size(), 3u) << "screen movie, cursor and signals files";
  for (const auto& name : aside) EXPECT_TRUE(name.starts_with("take-")) << name;

  // A leftover without a lock file (a recorder that kept none), whose first-write name is taken
  // by an earlier take.
  const auto before = std::chrono::system_clock::now();
  auto session = rolled(1.5);
  const auto after = std::chrono::system_clock::now();
  const fs::path lock = session->temporaryURL(".lock");
  session.reset();
  fs::remove(lock);
  std::set<std::string> taken;
  for (auto t = before - std::chrono::seconds(1); t <= after + std::chrono::seconds(1); t += std::chrono::seconds(1)) {
    const std::string base = "Take_" + platform::formatTakeStamp(t);
    platform::atomicWrite(dir_ / (base + "_cursor.json"), "earlier take");
    taken.insert(base);
  }
  const std::vector<std::string> saved = TakeRecovery::recover(dir_);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(taken.count(saved[0])) << saved[0];
  for (const auto& base : taken) EXPECT_EQ(platform::readFile(dir_ / (base + "_cursor.json")), "earlier take");
  EXPECT_TRUE(fs::exists(dir_ / (saved[0] + "_sync.json")));
  for (const auto& name : files(dir_)) EXPECT_FALSE(name.starts_with(".take-")) << name;
}

// A recorder killed while it saves a take: the files have their final names (or some still the
// stem's) and the lock, which names the take, is left. The relaunch finishes it under its name.
TEST_F(TakeRecoveryTest, TakeKilledWhileItSavesIsFinishedUnderItsName) {
  enum class Killed { afterTheMoves, beforeTheLastMove, afterTheManifest };
  for (Killed killed : {Killed::afterTheMoves, Killed::beforeTheLastMove, Killed::afterTheManifest}) {
    SCOPED_TRACE(static_cast<int>(killed));
    auto session = rolled(1.5, true);
    session->screenWriter().stop(ms(11'500));
    const fs::path lock = session->temporaryURL(".lock");
    session->finish(ms(11'500), std::nullopt, "Take_Kept");
    if (killed == Killed::beforeTheLastMove)
      fs::rename(dir_ / "Take_Kept_signals.json", session->temporaryURL("_signals.json"));
    if (killed == Killed::afterTheManifest) platform::atomicWrite(dir_ / "Take_Kept_sync.json", "{}");
    session.reset();
    ASSERT_TRUE(fs::exists(lock));

    const std::vector<std::string> saved = TakeRecovery::recover(dir_);
    EXPECT_EQ(files(dir_), (std::set<std::string>{"Take_Kept.mov", "Take_Kept_webcam.mov", "Take_Kept_cursor.json",
                                                  "Take_Kept_signals.json", "Take_Kept_sync.json"}));
    if (killed == Killed::afterTheManifest) {
      EXPECT_TRUE(saved.empty());
      EXPECT_EQ(platform::readFile(dir_ / "Take_Kept_sync.json"), "{}") << "a written manifest stays";
    } else {
      EXPECT_EQ(saved, std::vector<std::string>{"Take_Kept"});
      const platform::Json m = platform::readJsonObject(dir_ / "Take_Kept_sync.json");
      EXPECT_EQ(m["baseName"], "Take_Kept");
      EXPECT_EQ(m["takeStartMonotonicNs"], 10'000'000'000ull);
      EXPECT_EQ(m["webcamFileName"], "Take_Kept_webcam.mov");
      EXPECT_EQ(m["signalsFileName"], "Take_Kept_signals.json");
      const auto extent = platform::readMovieExtent(dir_ / "Take_Kept.mov");
      ASSERT_TRUE(extent);
      EXPECT_EQ(m["screenDiagnostics"]["frameCount"], extent->videoFrames);
      EXPECT_GT(extent->videoFrames, 0);
    }
    for (const auto& name : files(dir_)) fs::remove(dir_ / name);
  }
}

// A recordings folder on a small file system that fills during a take: the movies end where the
// disk was full, the take stops, and every frame that reached the files before is saved under
// the take's name.
TEST_F(TakeRecoveryTest, FullDiskKeepsEveryFrameWrittenBeforeIt) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=3m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << "); needs root";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  std::mutex lock;
  std::vector<platform::Error> failures;
  TakeSession session(small, plan(true), services());
  session.onWriteFailure = [&](const platform::Error& error) {
    std::lock_guard guard(lock);
    failures.push_back(error);
  };
  auto failed = [&] {
    std::lock_guard guard(lock);
    return !failures.empty();
  };
  session.begin(ms(10'000), std::nullopt, std::nullopt);
  session.startRecorders();
  // Noise: pictures the encoders cannot shrink, so the disk fills within seconds.
  std::mt19937 random(7);
  auto noise = [&](double atMs) {
    auto pixels = platform::PixelBuffer::make(platform::PixelFormat::BGRA, 160, 90);
    for (int row = 0; row < 90; ++row)
      for (int i = 0; i < 160 * 4; ++i) pixels->data()[row * pixels->stride() + i] = static_cast<uint8_t>(random());
    return SampleBuffer::video(pixels, ms(atMs), MediaTime(1, 30));
  };
  // What the files held at the last look before the disk was full.
  int64_t screenSeen = 0, cameraSeen = 0;
  double t = 10'000;
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        // The frames whose data is in the file: a copy cut back to its whole fragments (the last
        // one may be in flight), read outside the small file system.
        auto whole = [&](const std::string& suffix) -> std::optional<platform::MovieExtent> {
          const fs::path copy = dir_ / ("seen" + suffix);
          std::error_code ec;
          if (!fs::copy_file(session.temporaryURL(suffix), copy, fs::copy_options::overwrite_existing, ec))
            return std::nullopt;
          platform::trimToWholeFragments(copy);
          return platform::readMovieExtent(copy);
        };
        const auto screen = whole(".mov");
        const auto camera = whole("_webcam.mov");
        if (screen) screenSeen = std::max(screenSeen, screen->videoFrames);
        if (camera) cameraSeen = std::max(cameraSeen, camera->videoFrames);
        if (failed()) return true;
        // The camera joins once the screen movie holds a fragment: a take whose screen movie holds
        // no frame is not saved, and on a busy machine the camera could fill the disk first.
        for (int i = 0; i < 5; ++i, t += 1000.0 / 30) {
          session.screenWriter().appendVideo(noise(t));
          if (screenSeen > 0) session.cameraFrame(noise(t));
        }
        return false;
      },
      120))
      << "the disk never filled";
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(failures.front().errorDomain(), platform::ErrorDomain::posix);
    EXPECT_EQ(failures.front().code(), ENOSPC) << failures.front().message();
  }
  ASSERT_GT(screenSeen, 0) << "no fragment of the screen movie reached the disk before it was full";

  session.screenWriter().stop(ms(t));
  session.webcamWriter()->stop(ms(t));
  const TakeSession::Output out = session.finish(ms(t), std::nullopt, "Take_Full");
  EXPECT_EQ(out.screen, small / "Take_Full.mov");
  const auto screen = platform::readMovieExtent(out.screen);
  ASSERT_TRUE(screen);
  EXPECT_GE(screen->videoFrames, screenSeen);
  if (cameraSeen > 0) {
    ASSERT_EQ(out.webcam, small / "Take_Full_webcam.mov");
    const auto camera = platform::readMovieExtent(*out.webcam);
    ASSERT_TRUE(camera);
    EXPECT_GE(camera->videoFrames, cameraSeen);
  }
  session.markSaved();
}

}  // namespace
}  // namespace recorder
