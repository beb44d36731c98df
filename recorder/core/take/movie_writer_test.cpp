#include "recorder/core/take/movie_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/core/process/system_log.h"
#include "tests/support/fake_asset_writer.h"
#include "tests/support/media_fixtures.h"

namespace recorder {
namespace {

using platform::FakeAssetWriter;
using platform::MediaTime;
using platform::SampleBuffer;

MediaTime ms(double v) { return MediaTime::fromNanoseconds(static_cast<int64_t>(v * 1e6)); }

SampleBuffer videoAt(double t) {
  static auto pixels = platform::PixelBuffer::make(platform::PixelFormat::BGRA, 4, 4);
  return SampleBuffer::video(pixels, ms(t));
}

SampleBuffer audioAt(double t) {
  auto payload = std::make_shared<platform::AudioPayload>();
  payload->bytes.resize(480 * 4);
  return SampleBuffer::audio(payload, ms(t));
}

// Collects what the recorder logs while it lives.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    platform::SystemLog::setSink(
        [this](platform::SystemLog::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  }
  ~LogCapture() { platform::SystemLog::setSink({}); }
};

// A writer on a fake asset writer with a video input and two audio tracks, session [1000, 2000] ms.
struct Fixture {
  FakeAssetWriter* fake = nullptr;
  std::unique_ptr<MovieWriter> writer;
  std::filesystem::path url = testing_support::scratchFolder() / "take.mov";

  explicit Fixture(bool withVideo = true, bool refuseVideo = false) {
    writer = std::make_unique<MovieWriter>(url, [&](const std::filesystem::path&) {
      auto w = std::make_unique<FakeAssetWriter>();
      w->refuseVideo = refuseVideo;
      fake = w.get();
      return w;
    });
    if (withVideo)
      writer->addVideo(
          MovieWriter::videoSettings(64, 64, 30, platform::VideoCodec::HEVC, MovieWriter::Rate::quality(0.5), 0.5));
    writer->addAudio(1, 128000);
    writer->addAudio(2, 192000);
  }
  platform::FakeAssetWriterInput& video() { return *fake->inputs[0]; }
  platform::FakeAssetWriterInput& audio(int track) { return *fake->inputs[static_cast<size_t>(track) + 1]; }
};

TEST(MovieWriterTest, DropRules) {
  struct Step {
    int track;  // -1 video, else the audio track
    double t;
    bool ready;
    bool accepted;  // the writer's answer
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    MovieWriter::Stats stats;
    MediaTime lastVideo;
    std::optional<MediaTime> firstAudio;
  };
  const MediaTime none = MediaTime::negativeInfinity();
  const Case cases[] = {
      {"window bounds are inclusive; a microsecond outside is refused uncounted",
       {{-1, 999.999, true, false}, {-1, 1000, true, true}, {-1, 2000, true, true}, {-1, 2000.001, true, false}},
       {.frameCount = 2},
       ms(2000),
       std::nullopt},
      {"same time twice is non-monotonic",
       {{-1, 1100, true, true}, {-1, 1100, true, false}, {-1, 1050, true, false}},
       {.frameCount = 1, .droppedVideoNonMonotonicCount = 2},
       ms(1100),
       std::nullopt},
      {"busy input counts back-pressure, answers true and keeps the last time",
       {{-1, 1100, true, true}, {-1, 1200, false, true}, {-1, 1150, true, true}},
       {.frameCount = 2, .droppedVideoBackpressureCount = 1},
       ms(1150),
       std::nullopt},
      {"audio tracks keep their own order and counters",
       {{0, 1100, true, true},
        {1, 1000, true, true},
        {0, 1100, true, false},
        {1, 1050, false, true},
        {1, 1050, true, true}},
       {.droppedAudioBackpressureCount = 1, .droppedAudioNonMonotonicCount = 1},
       none,
       ms(1100)},
      {"only track 0 sets the first audio time",
       {{1, 1000, true, true}, {1, 1200, true, true}, {0, 1300, false, true}, {0, 1400, true, true}},
       {.droppedAudioBackpressureCount = 1},
       none,
       ms(1400)},
      {"a track number equal to the track count is refused uncounted",
       {{2, 1100, true, false}, {-1, 2500, true, false}, {0, 500, true, false}},
       {},
       none,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.writer->prepare());
    f.writer->start(ms(1000));
    f.writer->stop(ms(2000));
    for (const auto& s : c.steps) {
      auto& input = s.track < 0 ? f.video() : f.audio(std::min(s.track, 1));
      input.setReady(s.ready);
      bool answer = s.track < 0 ? f.writer->appendVideo(videoAt(s.t)) : f.writer->appendAudio(audioAt(s.t), s.track);
      EXPECT_EQ(answer, s.accepted) << "sample at " << s.t << " on track " << s.track;
    }
    EXPECT_EQ(f.writer->stats(), c.stats);
    EXPECT_EQ(f.writer->lastVideoPTS(), c.lastVideo);
    EXPECT_EQ(f.writer->firstAudioPTS(), c.firstAudio);
  }
}

TEST(MovieWriterTest, RefusesSamplesOutsideTheSession) {
  struct Case {
    const char* name;
    bool start, finish, video, refuseVideo, appendFails;
    bool accepted;
    int64_t frames;
  } cases[] = {
      {"before start", false, false, true, false, false, false, 0},
      {"after finish", true, true, true, false, false, false, 0},
      {"no video input", true, false, false, false, false, false, 0},
      {"video input refused by the writer", true, false, true, true, false, false, 0},
      {"a failed append is not counted", true, false, true, false, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.video, c.refuseVideo);
    ASSERT_TRUE(f.writer->prepare());
    if (c.start) f.writer->start(ms(1000));
    if (c.finish) f.writer->finish(ms(2000));
    if (c.appendFails) f.video().setAppendSucceeds(false);
    EXPECT_EQ(f.writer->appendVideo(videoAt(1500)), c.accepted);
    EXPECT_EQ(f.writer->stats(), MovieWriter::Stats{.frameCount = c.frames});
    EXPECT_EQ(f.writer->lastVideoPTS(), MediaTime::negativeInfinity());
  }
}

// Every frame of the window that is not in the file is counted by the stage that lost it, and
// frameCount is what the file holds. Capture losses are spread between the frame before them and
// the frame that carries them, so at the window's edges only the part inside counts.
TEST(MovieWriterTest, CountsWhatEachStageLost) {
  Fixture f;
  ASSERT_TRUE(f.writer->prepare());
  f.writer->start(ms(1000));
  f.writer->stop(ms(2000));
  auto lost = [](int64_t queueFull, int64_t late, int64_t driver, std::optional<int> sinceMs) {
    return platform::CaptureDrops{queueFull, late, driver, sinceMs ? ms(*sinceMs) : MediaTime::invalid()};
  };
  // Before the take: not its loss.
  EXPECT_FALSE(f.writer->appendVideo(videoAt(900).withCaptureDrops(lost(5, 5, 5, 800))));
  // Lost at 950, 1000 and 1050: the last two are the take's.
  EXPECT_TRUE(f.writer->appendVideo(videoAt(1100).withCaptureDrops(lost(0, 3, 0, 900))));
  EXPECT_TRUE(f.writer->appendVideo(videoAt(1200).withCaptureDrops(lost(1, 3, 0, 1100))));
  EXPECT_TRUE(f.writer->appendVideo(videoAt(1300).withCaptureDrops(lost(0, 0, 2, 1200))));
  EXPECT_TRUE(f.writer->appendVideo(videoAt(1400).withCaptureDrops(lost(1, 0, 0, std::nullopt))));
  // After the stop, lost at 1500, 1700, 1900 and 2100: three fell inside the take.
  EXPECT_FALSE(f.writer->appendVideo(videoAt(2300).withCaptureDrops(lost(0, 4, 0, 1300))));
  EXPECT_TRUE(f.writer->appendAudio(audioAt(1100), 0));
  f.video().setDroppedSampleCount(1);
  f.audio(1).setDroppedSampleCount(4);
  EXPECT_EQ(f.writer->stats(), (MovieWriter::Stats{.frameCount = 3,
                                                   .droppedVideoCaptureQueueFullCount = 2,
                                                   .droppedVideoCaptureLateCount = 8,
                                                   .droppedVideoCaptureDriverCount = 2,
                                                   .droppedVideoEncoderCount = 1,
                                                   .droppedAudioEncoderCount = 4}));
  EXPECT_EQ(videoAt(1100).withCaptureDrops(lost(2, 0, 1, 1000)).retimed(ms(1999)).captureDrops(),
            platform::CaptureDrops{})
      << "a re-timed copy (seed, tail) does not count its original's losses again";
}

TEST(MovieWriterTest, AnEncoderThatCannotOpenIsLoggedWithItsReason) {
  LogCapture logs;
  Fixture f(true, true);
  EXPECT_EQ(logs.lines, std::vector<std::string>{"No video track for take.mov: fake failure"});
}

TEST(MovieWriterTest, AudioTracksAreNumberedInOrderWithTheirSettings) {
  Fixture f(false);
  EXPECT_EQ(f.writer->addAudio(6, 256000), 2);
  ASSERT_EQ(f.fake->audioSettings.size(), 3u);
  const platform::AudioSettings expected[] = {
      {48000, 1, 128000, platform::AudioChannelLayoutTag::Mono},
      {48000, 2, 192000, platform::AudioChannelLayoutTag::Stereo},
      {48000, 6, 256000, platform::AudioChannelLayoutTag::Stereo},
  };
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(f.fake->audioSettings[i], expected[i]) << "track " << i;
  for (auto& input : f.fake->inputs) EXPECT_TRUE(input->expectsMediaDataInRealTime());
}

TEST(MovieWriterTest, LifecycleOutcomesAndLogLines) {
  struct Case {
    const char* name;
    bool failToStart, start, frame, failToFinish, cancel;
    bool prepared, finished, fileRemains;
    const char* logLine;  // empty: nothing logged
  } cases[] = {
      {"complete movie", false, true, true, false, false, true, true, true, ""},
      {"never started: file deleted", false, false, false, false, false, true, false, false, ""},
      {"finishing fails: file kept", false, true, true, true, false, true, false, true,
       "finishWriting failed for take.mov: fake failure"},
      {"cannot start writing", true, false, false, false, false, false, false, false,
       "startWriting failed: fake failure"},
      {"cancelled: file deleted", false, true, true, false, true, true, false, false, ""},
      {"no video frame: closed but not complete", false, true, false, false, false, true, false, true,
       "finishWriting failed for take.mov: the movie has no video frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    std::ofstream(testing_support::scratchFolder() / "take.mov") << "old";
    Fixture f;
    EXPECT_FALSE(std::filesystem::exists(f.url)) << "an old file is deleted at creation";
    f.fake->failToStart = c.failToStart;
    f.fake->failToFinish = c.failToFinish;
    EXPECT_EQ(f.writer->prepare(), c.prepared);
    std::ofstream(f.url) << "movie";  // stands in for what the asset writer writes
    if (c.start) f.writer->start(ms(1000));
    if (c.frame) {
      EXPECT_TRUE(f.writer->appendVideo(videoAt(1500)));
    }
    if (c.cancel) f.writer->cancel();
    EXPECT_EQ(f.writer->finish(ms(2000)), c.finished);
    EXPECT_EQ(std::filesystem::exists(f.url), c.fileRemains);
    if (c.finished) {
      EXPECT_EQ(f.fake->sessionEnd, ms(2000));
      for (auto& input : f.fake->inputs) EXPECT_TRUE(input->isFinished());
    }
    EXPECT_EQ(logs.lines, *c.logLine ? std::vector<std::string>{c.logLine} : std::vector<std::string>{});
    EXPECT_FALSE(f.writer->appendVideo(videoAt(1500)));
  }
}

TEST(MovieWriterTest, VideoSettingsArithmetic) {
  struct Case {
    int fps;
    double keyframeSeconds;
    platform::VideoCodec codec;
    MovieWriter::Rate rate;
    int keyframeInterval;
  } cases[] = {
      {30, 0.5, platform::VideoCodec::HEVC, MovieWriter::Rate::quality(0.88), 15},
      {60, 0.5, platform::VideoCodec::HEVC, MovieWriter::Rate::quality(0.88), 30},
      {1, 0.5, platform::VideoCodec::H264, MovieWriter::Rate::bitrate(3'000'000), 1},   // 0.5 rounds up
      {25, 0.3, platform::VideoCodec::H264, MovieWriter::Rate::bitrate(6'000'000), 8},  // 7.5 rounds away from zero
      {1, 0.2, platform::VideoCodec::HEVC, MovieWriter::Rate::bitrate(6'000'000), 1},   // never below 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.keyframeSeconds << " s");
    auto s = MovieWriter::videoSettings(1080, 1920, c.fps, c.codec, c.rate, c.keyframeSeconds);
    EXPECT_EQ(s.codec, c.codec);
    EXPECT_EQ(s.width, 1080);
    EXPECT_EQ(s.height, 1920);
    EXPECT_EQ(s.compression.expectedSourceFrameRate, c.fps);
    EXPECT_EQ(s.compression.maxKeyFrameInterval, c.keyframeInterval);
    EXPECT_EQ(s.compression.maxKeyFrameIntervalDuration, c.keyframeSeconds);
    EXPECT_FALSE(s.compression.allowFrameReordering);
    const bool quality = c.rate.kind == MovieWriter::Rate::Kind::Quality;
    EXPECT_EQ(s.compression.quality, quality ? std::optional<double>(c.rate.value) : std::nullopt);
    EXPECT_EQ(s.compression.averageBitRate, quality ? std::nullopt : std::optional<int64_t>(c.rate.value));
    EXPECT_EQ(s.compression.profileLevel.has_value(), c.codec == platform::VideoCodec::H264);
    EXPECT_EQ(s.color, (platform::VideoColor{platform::ColorStandard::ITU_R_709_2, platform::ColorStandard::ITU_R_709_2,
                                             platform::ColorStandard::ITU_R_709_2}));
  }
}

}  // namespace
}  // namespace recorder
