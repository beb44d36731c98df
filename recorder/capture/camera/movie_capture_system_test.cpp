#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/files/files.h"
#include "platform/core/process/system_log.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "recorder/capture/camera/camera_test_support.h"

namespace recorder {
namespace {

using platform::MediaTime;
using platform::SampleBuffer;
using testing::CallbackLog;
using namespace std::chrono_literals;

constexpr int64_t kMs = 1'000'000;

// A movie made of samples in memory; it records when readers are made and cancelled.
struct MemoryMovie {
  struct Shared {
    std::vector<SampleBuffer> video, audio;
    bool hasVideo = true, hasAudio = true;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int64_t> readerTimes;  // host time of each makeReader
    int cancels = 0;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  struct Reader final : FakeMovieReader {
    std::shared_ptr<Shared> shared;
    bool video, audio;
    size_t nextV = 0, nextA = 0;
    std::optional<SampleBuffer> nextVideo() override {
      if (!video || nextV >= shared->video.size()) return std::nullopt;
      return shared->video[nextV++];
    }
    std::optional<SampleBuffer> nextAudio() override {
      if (!audio || nextA >= shared->audio.size()) return std::nullopt;
      return shared->audio[nextA++];
    }
    void cancelReading() override {
      std::lock_guard guard(shared->mutex);
      ++shared->cancels;
      shared->changed.notify_all();
    }
  };
  struct Asset final : FakeMovieAsset {
    std::shared_ptr<Shared> shared;
    bool hasVideoTrack() const override { return shared->hasVideo; }
    bool hasAudioTrack() const override { return shared->hasAudio; }
    std::unique_ptr<FakeMovieReader> makeReader(bool video, bool audio) override {
      {
        std::lock_guard guard(shared->mutex);
        shared->readerTimes.push_back(platform::MonotonicClock::shared().nowNanoseconds());
        shared->changed.notify_all();
      }
      auto reader = std::make_unique<Reader>();
      reader->shared = shared;
      reader->video = video;
      reader->audio = audio;
      return reader;
    }
  };

  FakeMovieOpener opener() {
    return [shared = shared](const std::filesystem::path&) -> std::unique_ptr<FakeMovieAsset> {
      if (!shared->hasVideo && !shared->hasAudio) return nullptr;
      auto asset = std::make_unique<Asset>();
      asset->shared = shared;
      return asset;
    };
  }
  void addFrames(int count, int64_t stepNs) {
    for (int i = 0; i < count; ++i) {
      shared->video.push_back(SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::NV12, 8, 6),
                                                  MediaTime::fromNanoseconds(i * stepNs),
                                                  MediaTime::fromNanoseconds(stepNs)));
    }
  }
  void addAudio(int count, int64_t stepNs) {
    for (int i = 0; i < count; ++i) {
      auto payload = std::make_shared<platform::AudioPayload>();
      payload->format = {48000, 1, platform::SampleFormat::Float32};
      payload->bytes.resize(static_cast<size_t>(48000 * stepNs / 1'000'000'000) * sizeof(float));
      shared->audio.push_back(SampleBuffer::audio(payload, MediaTime::fromNanoseconds(i * stepNs)));
    }
  }
  bool waitFor(const std::function<bool(Shared&)>& done, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock guard(shared->mutex);
    return shared->changed.wait_for(guard, timeout, [&] { return done(*shared); });
  }
};

struct PlayerFixture {
  MemoryMovie movie;
  std::optional<MovieCaptureSystem> system;
  CallbackLog log;
  std::shared_ptr<CameraMicSource> source;
  void make() {
    system.emplace("/movies/selftest.mov", movie.opener());
    source = std::make_shared<CameraMicSource>(*system);
  }
  std::vector<double> times(const std::string& kind) {
    std::vector<double> out;
    for (const auto& line : log.lines()) {
      if (line.rfind(kind + " ", 0) == 0) out.push_back(std::stod(line.substr(kind.size() + 1)));
    }
    return out;
  }
};

TEST(MovieCaptureSystemTest, LoopsOnOneTimelineWithoutGapsAndFramesFirst) {
  PlayerFixture f;
  f.movie.addFrames(5, 100 * kMs);  // a 0.5 s movie
  f.movie.addAudio(5, 100 * kMs);
  f.make();
  f.source->start({"ignored", true, "ignored", true, 2.0}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("frame", 12));
  // A delivery already under way when stop() is asked for may still come (and announce again).
  auto lines = f.log.lines();
  f.source->stop();
  f.source->drain();

  auto frames = f.times("frame");
  auto audio = f.times("audio");
  ASSERT_GE(audio.size(), 10u);
  for (const auto* list : {&frames, &audio}) {
    for (size_t i = 1; i < list->size(); ++i) {
      EXPECT_NEAR((*list)[i] - (*list)[i - 1], 0.1, 1e-6) << "step " << i << " crosses a pass boundary badly";
    }
  }
  // Equal times: the frame is handed over before the audio buffer.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("audio ", 0) == 0) {
      EXPECT_NE(lines[i + 1], "frame " + lines[i].substr(6)) << "audio delivered before a frame of the same time";
    }
  }
  EXPECT_EQ(CallbackLog::countOf(lines, "cameraLive"), 1u);
  EXPECT_EQ(CallbackLog::countOf(lines, "micLive"), 1u);
  EXPECT_EQ(f.source->cameraState().cameraName, "Self-test video");
  EXPECT_FALSE(f.source->cameraState().isContinuity);
  EXPECT_EQ(f.source->captureReport(), SyncManifest::Capture{});  // no ages, no devices
}

TEST(MovieCaptureSystemTest, RepeatedStartReannouncesWithoutRestarting) {
  PlayerFixture f;
  f.movie.addFrames(50, 100 * kMs);
  f.make();
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("frame", 2));
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("cameraLive", 2));
  ASSERT_TRUE(f.log.waitForCount("frame", 4));
  f.source->stop();
  f.source->drain();
  auto frames = f.times("frame");
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]);
  std::lock_guard guard(f.movie.shared->mutex);
  EXPECT_EQ(f.movie.shared->readerTimes.size(), 1u);
}

TEST(MovieCaptureSystemTest, AudioOnlyMovieMakesOnlyTheMicrophoneLive) {
  PlayerFixture f;
  f.movie.shared->hasVideo = false;
  f.movie.addAudio(20, 100 * kMs);
  f.make();
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("audio", 3));
  EXPECT_EQ(CallbackLog::countOf(f.log.lines(), "micLive"), 1u);
  f.source->stop();
  f.source->drain();
  auto lines = f.log.lines();
  EXPECT_EQ(CallbackLog::countOf(lines, "cameraLive"), 0u);
}

TEST(MovieCaptureSystemTest, StopWhileWaitingDeliversNothingMore) {
  PlayerFixture f;
  f.movie.addFrames(2, 5'000 * kMs);  // the second frame is due after 5 s
  f.make();
  f.source->start({std::nullopt, true, std::nullopt, false, std::nullopt}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("frame", 1));
  f.source->stop();
  ASSERT_TRUE(f.movie.waitFor([](auto& s) { return s.cancels == 1; }));
  f.source->drain();
  EXPECT_EQ(CallbackLog::countOf(f.log.lines(), "frame"), 1u);
}

// Once stop() and drain() have returned, no callback of the source runs again, even while the
// player is in the middle of a fast movie and before the source is gone.
TEST(MovieCaptureSystemTest, NoCallbackAfterStopAndDrain) {
  PlayerFixture f;
  f.movie.addFrames(2000, 2 * kMs);
  f.movie.addAudio(2000, 2 * kMs);
  f.make();
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("frame", 20));
  f.source->stop();
  f.source->drain();
  const size_t delivered = f.log.lines().size();
  f.source.reset();  // the player may still be running: nothing more reaches the log
  EXPECT_EQ(f.log.lines().size(), delivered);
}

TEST(MovieCaptureSystemTest, MovieWithNothingToPlayLogsOnce) {
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> messages;
  platform::SystemLog::setSink([&](platform::SystemLog::Level, std::string_view, std::string_view message) {
    std::lock_guard guard(mutex);
    messages.emplace_back(message);
    logged.notify_all();
  });
  PlayerFixture f;
  f.movie.shared->hasVideo = f.movie.shared->hasAudio = false;
  f.make();
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  {
    std::unique_lock guard(mutex);
    ASSERT_TRUE(logged.wait_for(guard, 10s, [&] { return !messages.empty(); }));
  }
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt},
                  f.log.client());  // same key: no second player
  f.source->drain();
  f.source.reset();  // waits for the player threads
  platform::SystemLog::setSink({});
  EXPECT_EQ(messages, std::vector<std::string>{"Self-test source /movies/selftest.mov has nothing to play"});
  EXPECT_TRUE(f.log.lines().empty());
}

TEST(MovieCaptureSystemTest, EmptyPassesWaitInsteadOfSpinning) {
  struct Case {
    const char* label;
    std::function<void(MemoryMovie&)> fill;
  };
  const Case cases[] = {
      {"tracks without samples", [](MemoryMovie&) {}},
      {"first sample without a usable time",
       [](MemoryMovie& m) {
         m.shared->video.push_back(
             SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::NV12, 8, 6), MediaTime::invalid()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlayerFixture f;
    c.fill(f.movie);
    f.make();
    f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
    ASSERT_TRUE(f.movie.waitFor([](auto& s) { return s.readerTimes.size() >= 2; }));
    f.source->stop();
    std::lock_guard guard(f.movie.shared->mutex);
    EXPECT_GE(f.movie.shared->readerTimes[1] - f.movie.shared->readerTimes[0], 900 * kMs);
    EXPECT_TRUE(f.log.lines().empty());
  }
}

TEST(MovieCaptureSystemTest, EnvironmentSwitch) {
  struct Case {
    const char* value;  // null: unset
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {{nullptr, std::nullopt}, {"", std::nullopt}, {"/tmp/a b.mov", "/tmp/a b.mov"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("ORVANTA_FAKE_CAMERA", c.value, 1);
    } else {
      unsetenv("ORVANTA_FAKE_CAMERA");
    }
    EXPECT_EQ(MovieCaptureSystem::fromEnvironment(), c.expected);
  }
  unsetenv("ORVANTA_FAKE_CAMERA");
}

// A movie header that claims far more time than the file holds (2^32 - 1 s) is refused when the
// movie is opened, instead of sizing anything by it.
TEST(MovieFileOpenerTest, RefusesAnAbsurdDuration) {
  const auto real = testing_support::twoSecondMovie();
  testing_support::TempDir tmp{"orvanta-absurd"};
  const auto absurd = testing_support::absurdDurationMovie(tmp.path());

  const auto open = movieFileOpener();
  EXPECT_TRUE(open(real));
  EXPECT_FALSE(open(absurd));
}

}  // namespace
}  // namespace recorder
