#include "recorder/take/take_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/capture/input/fake_input.h"
#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "tests/support/fake_asset_writer.h"
#include "recorder/capture/signals/signals_test_support.h"
#include "recorder/controller/testing/recording_neighbours.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLiveShare;
using platform::FakeAssetWriter;
using platform::MediaTime;
using platform::SampleBuffer;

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

  static TakeSession::Plan screenPlan() {
    TakeSession::Plan plan;
    plan.screenSize = {1280, 720};
    plan.geometry = CaptureGeometry(1, 1.0, {0, 0, 1280, 720}, {0, 0, 1280, 720});
    return plan;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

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
  EXPECT_EQ(nlohmann::json::parse(*log),
            nlohmann::json::parse(R"({"pauses":[{"endMs":2101,"startMs":2000},{"endMs":4500,"startMs":4000}],"version":1})"));
}

TEST_F(TakeSessionTest, PausesIgnoreRepeatsAndResumeNeverEndsBeforeTheStart) {
  TakeSession& s = open(screenPlan());
  s.begin(ms(10'000), std::nullopt, std::nullopt);
  s.resume(ms(10'500));                 // no pause: ignored
  s.pause(ms(9'000));                   // before the roll: starts at 0
  s.pause(ms(11'000));                  // already paused: ignored
  s.resume(ms(10'400));
  s.pause(ms(12'000));
  s.resume(ms(11'000));                 // before its start: ends at its start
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
  s.micAudio(audio(9'990));                          // before the roll: refused, not passed on
  s.micAudio(audio(10'010));
  s.screenWriter().appendVideo(frame(19'990));
  s.pause(ms(11'000));                               // still open at the stop
  s.screenWriter().stop(ms(20'000));
  TakeSession::Output out = s.finish(ms(20'000), frame(19'995), "Take_A");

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

TEST_F(TakeSessionTest, FailedCameraMovieIsDroppedAndTheTakeSaved) {
  failWebcamFinish_ = true;
  TakeSession::Plan plan = screenPlan();
  plan.cameraSize = platform::Size{640, 360};
  TakeSession& s = open(plan);
  s.begin(ms(1'000), frame(1'000), frame(1'000));
  TakeSession::Output out = s.finish(ms(2'000), std::nullopt, "Take_B");
  EXPECT_FALSE(out.webcam);
  EXPECT_TRUE(out.webcamStats);
  EXPECT_EQ(files(), (std::set<std::string>{"Take_B.mov", "Take_B_cursor.json", "Take_B_signals.json"}));
}

TEST_F(TakeSessionTest, BaseNameThatIsNotAPlainFileNameIsRefusedBeforeAnythingMoves) {
  TakeSession& s = open(screenPlan());
  s.begin(ms(1'000), frame(1'000), std::nullopt);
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
  EXPECT_EQ(left.size(), 4u) << "screen and camera movies, cursor and signals files";
}

TEST_F(TakeSessionTest, ExistingFinalNameIsNeverReplaced) {
  platform::atomicWrite(dir_ / "Take_C.mov", "earlier take");
  TakeSession& s = open(screenPlan());
  s.begin(ms(1'000), frame(1'000), std::nullopt);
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

}  // namespace
}  // namespace recorder
