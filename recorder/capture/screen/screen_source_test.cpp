// The screen source, screen access and screenshots against a fake capture back-end.
#include <gtest/gtest.h>

#include <limits>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/process/system_log.h"
#include "recorder/capture/screen/fake_screen_capture.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/screen/screen_source.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

using platform::FrameStatus;
using platform::Rect;
using platform::SampleBuffer;
using platform::Size;

platform::DisplayInfo display(uint32_t id, Rect bounds, double scale = 1) {
  platform::DisplayInfo d;
  d.id = id;
  d.bounds = bounds;
  d.rootBounds = {bounds.x * scale, bounds.y * scale, bounds.width * scale, bounds.height * scale};
  d.scale = scale;
  return d;
}

SampleBuffer frame(std::optional<FrameStatus> status, int64_t ms = 0) {
  return SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, 4, 4),
                             platform::MediaTime::fromNanoseconds(ms * 1'000'000), platform::MediaTime(1, 60), status);
}

class ScreenSourceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Trace lines go to standard error and to a log file under a throw-away home folder.
    static const std::string home =
        std::filesystem::temp_directory_path() / ("orvanta-screen-test-" + std::to_string(getpid()));
    setenv("HOME", home.c_str(), 1);
  }
  void SetUp() override { fake->displays = {display(1, {0, 0, 1512, 982}, 2), display(7, {1512, 0, 1920, 1080})}; }
  // What the source tells its client, counted.
  struct Counts final : CaptureClient {
    std::atomic<int> frames{0}, firstFrames{0}, stops{0}, audio{0}, drops{0};
    std::mutex mutex;
    std::string lastStop;
    std::optional<platform::Error> startFailure;
    void frame(CaptureTrack track, const SampleBuffer&) override { ++(track == CaptureTrack::screen ? frames : audio); }
    void started(CaptureTrack track) override {
      if (track == CaptureTrack::screen) ++firstFrames;
    }
    void failed(CaptureTrack, const platform::Error& e) override {
      std::lock_guard guard(mutex);
      if (e.is(platform::ReelhouseCode::screenStopped)) {
        ++stops;
        lastStop = e.message();
      } else {
        startFailure = e;
      }
    }
    void dropped(CaptureTrack, std::string_view) override { ++drops; }
  };
  // Starts `target` for the counting client and waits until the source has carried it out.
  void start(ScreenSource::Target target) {
    source.start(target, client);
    source.drain();
  }
  std::shared_ptr<FakeScreenCapture> fake = std::make_shared<FakeScreenCapture>();
  ScreenSource source{fake};
  std::shared_ptr<Counts> client = std::make_shared<Counts>();
  std::atomic<int>& frames = client->frames;
  std::atomic<int>& firstFrames = client->firstFrames;
  std::atomic<int>& stops = client->stops;
  std::atomic<int>& audio = client->audio;
  std::string& lastStop = client->lastStop;
};

TEST(ScreenSourcePixelSize, TruncatesCapsAndMakesEven) {
  struct Case {
    Size points;
    double scale;
    Size pixels;
  } cases[] = {
      {{1000.5, 600.25}, 2, {2000, 1200}},  {{1728, 1117}, 2, {3456, 2234}},
      {{2560, 1440}, 2, {3840, 2160}},      {{5120, 2880}, 1, {3840, 2160}},
      {{3000, 5000}, 1, {2304, 3840}},      {{1728.5, 1117}, 2, {3456, 2234}},
      {{641, 361}, 1, {640, 360}},          {{1, 1}, 1, {0, 0}},
      {{1920, 1080}, std::nan(""), {0, 0}}, {{1920, 1080}, 1e12, {3840, 3840}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points.width << "x" << c.points.height << " @" << c.scale);
    EXPECT_EQ(ScreenSource::pixelSize(c.points, c.scale), c.pixels);
  }
}

TEST_F(ScreenSourceTest, ConfiguresTheStreamForTheDisplayAndCrop) {
  struct Case {
    const char* label;
    uint32_t displayID;
    std::optional<Rect> crop;
    bool systemAudio;
    Size output;
  } cases[] = {
      {"whole display at scale 2", 1, std::nullopt, false, {3024, 1964}},
      {"crop at scale 2", 1, Rect{100, 50, 1000.5, 600.25}, true, {2000, 1200}},
      {"odd crop of the second display", 7, Rect{100, 50, 641, 361}, false, {640, 360}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start({c.displayID, c.crop, c.systemAudio});
    const auto& s = *fake->streams.back();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.display.id, c.displayID);
    EXPECT_EQ(Size(s.configuration.width, s.configuration.height), c.output);
    EXPECT_EQ(source.outputSize(), c.output);
    EXPECT_EQ(s.configuration.sourceRect, c.crop);
    ASSERT_TRUE(source.geometry());
    EXPECT_EQ(source.geometry()->displayID, c.displayID);
    EXPECT_EQ(source.geometry()->scale, s.display.scale);
    if (c.crop) {
      EXPECT_EQ(source.geometry()->sourceRectPx,
                (Rect{c.crop->x * s.display.scale, c.crop->y * s.display.scale, c.crop->width * s.display.scale,
                      c.crop->height * s.display.scale}));
    }
    EXPECT_EQ(s.configuration.maximumFramesPerSecond, 60);
    EXPECT_FALSE(s.configuration.showsCursor);
    EXPECT_EQ(s.configuration.queueDepth, 6);
    EXPECT_EQ(s.configuration.capturesAudio, c.systemAudio);
    EXPECT_TRUE(s.configuration.excludesCurrentProcessAudio);
    EXPECT_EQ(s.configuration.sampleRate, 48000);
    EXPECT_EQ(s.configuration.channelCount, 2);
    EXPECT_EQ(&s.handlers.queue, &source.queue());
    EXPECT_EQ(source.queue().label(), "reelhouse.screen");
    EXPECT_EQ(source.audioQueue().label(), "reelhouse.system-audio");
  }
  EXPECT_EQ(fake->contentQueries, 1) << "the display list is cached between starts";
}

TEST_F(ScreenSourceTest, PassesOnlyCompleteFramesAndReportsTheFirstOncePerStream) {
  start({1, std::nullopt, true});
  auto& s = *fake->streams.back();
  s.deliver(SampleBuffer());  // invalid
  for (auto status :
       {FrameStatus::Idle, FrameStatus::Blank, FrameStatus::Suspended, FrameStatus::Started, FrameStatus::Stopped})
    s.deliver(frame(status));
  s.deliver(frame(std::nullopt));  // no status at all
  source.drain();
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(firstFrames, 0);
  EXPECT_EQ(client->drops, 7) << "every frame let go is told, with its reason";
  EXPECT_FALSE(source.latest());

  s.deliver(frame(FrameStatus::Complete, 1));
  s.deliver(frame(FrameStatus::Idle, 2));
  s.deliver(frame(FrameStatus::Complete, 3));
  s.deliverAudio(SampleBuffer::audio(std::make_shared<platform::AudioPayload>(), platform::MediaTime::zero()));
  source.drain();
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(firstFrames, 1);
  EXPECT_EQ(audio, 1);
  ASSERT_TRUE(source.latest());
  EXPECT_EQ(source.latest()->presentationTime(), platform::MediaTime::fromNanoseconds(3'000'000));

  source.stop();
  source.drain();
  EXPECT_FALSE(source.latest()) << "stop forgets the latest frame";
  start({1, std::nullopt, true});
  fake->streams.back()->deliver(frame(FrameStatus::Complete));
  source.drain();
  EXPECT_EQ(firstFrames, 2) << "each new stream reports its first frame";
}

TEST_F(ScreenSourceTest, ReusesTheRunningStreamOnlyForTheSameArguments) {
  const Rect crop{10, 10, 320, 240};
  start({1, crop, false});
  start({1, crop, false});  // not live yet: nothing to report
  EXPECT_EQ(fake->streams.size(), 1u);
  EXPECT_EQ(firstFrames, 0);

  fake->streams.back()->deliver(frame(FrameStatus::Complete));
  source.drain();
  EXPECT_EQ(firstFrames, 1);
  start({1, crop, false});  // live: reported again at once, on the source's own queue
  EXPECT_EQ(firstFrames, 2);
  EXPECT_EQ(fake->streams.size(), 1u);
  EXPECT_FALSE(fake->streams[0]->stopped);

  struct Case {
    const char* label;
    uint32_t displayID;
    std::optional<Rect> crop;
    bool systemAudio;
  } changes[] = {
      {"other crop", 1, Rect{10, 10, 320, 200}, false},
      {"no crop", 1, std::nullopt, false},
      {"system audio", 1, std::nullopt, true},
      {"other display", 7, std::nullopt, true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.label);
    const size_t before = fake->streams.size();
    start({c.displayID, c.crop, c.systemAudio});
    ASSERT_EQ(fake->streams.size(), before + 1);
    EXPECT_TRUE(fake->streams[before - 1]->stopped) << "the old stream is stopped first";
    EXPECT_FALSE(source.latest());
  }
}

TEST_F(ScreenSourceTest, OnlyTheCurrentStreamReportsThatItStopped) {
  std::vector<std::string> logged;
  platform::SystemLog::setSink(
      [&](platform::SystemLog::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
  start({1, std::nullopt, false});
  auto replaced = fake->streams.back();
  start({1, Rect{0, 0, 100, 100}, false});
  auto current = fake->streams.back();
  current->deliver(frame(FrameStatus::Complete));

  testing::internal::CaptureStderr();
  replaced->reportStop(platform::Error(platform::X11Code::grabFailed, "The display connection was lost"));
  source.drain();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(stops, 0) << "a replaced stream must not end the current one's warm-up";
  EXPECT_NE(err.find("[recorder] screen: replaced stream stopped: The display connection was lost"), std::string::npos)
      << err;
  start({1, Rect{0, 0, 100, 100}, false});
  EXPECT_EQ(fake->streams.back(), current) << "the current stream runs on";

  current->reportStop(platform::Error(platform::X11Code::grabFailed, "The display connection was lost"));
  source.drain();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(lastStop, "The display connection was lost");
  EXPECT_TRUE(source.latest()) << "a system stop leaves the latest frame";
  start({1, Rect{0, 0, 100, 100}, false});
  EXPECT_NE(fake->streams.back(), current) << "the stopped stream was forgotten";
  platform::SystemLog::setSink(nullptr);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Screen stream stopped: The display connection was lost"), 2);
}

TEST_F(ScreenSourceTest, StopIsIdleAfterwardsEvenWhenStoppingFails) {
  source.stop();  // nothing running: nothing changes
  fake->failStopCapture = true;
  start({1, std::nullopt, false});
  fake->streams.back()->deliver(frame(FrameStatus::Complete));
  source.drain();
  source.stop();
  source.drain();
  EXPECT_FALSE(source.latest());
  start({1, std::nullopt, false});
  EXPECT_EQ(fake->streams.size(), 2u) << "the failed stop still forgot the stream";
}

TEST_F(ScreenSourceTest, UnknownDisplayFailsAfterOneMoreRefresh) {
  start({4242, std::nullopt, false});
  ASSERT_TRUE(client->startFailure);
  EXPECT_TRUE(client->startFailure->is(platform::ReelhouseCode::displayNotFound));
  EXPECT_EQ(client->startFailure->message(), "Display 4242 not found");
  EXPECT_EQ(fake->contentQueries, 2);
  fake->displays.push_back(display(4242, {0, 1080, 800, 600}));
  start({4242, std::nullopt, false});  // a display that appeared later is found by the refresh
  EXPECT_EQ(fake->contentQueries, 3);
  EXPECT_EQ(source.outputSize(), Size(800, 600));
}

// Setting a stream up waits on the display server: on the source's own queue, never the caller's.
TEST_F(ScreenSourceTest, AStartReturnsWhileTheDisplayServerIsSlow) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> waitedOut{false};
  fake->whileStarting = [answered, &waitedOut] {
    waitedOut = answered.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
  };
  source.start({1, std::nullopt, false}, client);
  answer.set_value();  // the display server answers only after start returned
  source.drain();
  EXPECT_FALSE(waitedOut) << "start waited for the display server";
  ASSERT_EQ(fake->streamCount(), 1u);
  EXPECT_TRUE(fake->lastStream()->started);
}

// A client hears only the streams of its own start: a newer start takes every later report.
TEST_F(ScreenSourceTest, OnlyTheLatestStartsClientHearsTheStream) {
  auto earlier = std::make_shared<Counts>();
  source.start({1, std::nullopt, false}, earlier);
  start({1, std::nullopt, false});  // the same target: the newer client takes the stream over
  fake->lastStream()->deliver(frame(FrameStatus::Complete));
  source.drain();
  EXPECT_EQ(earlier->firstFrames, 0);
  EXPECT_EQ(earlier->frames, 0);
  EXPECT_EQ(firstFrames, 1);
  EXPECT_EQ(frames, 1);

  source.start({7, std::nullopt, false}, earlier);  // another target: a new stream for the earlier client
  source.drain();
  fake->lastStream()->reportStop(platform::Error(platform::X11Code::grabFailed, "gone"));
  source.drain();
  EXPECT_EQ(earlier->stops, 1);
  EXPECT_EQ(stops, 0);

  source.stop();
  source.drain();
  const int heard = frames + earlier->frames;
  fake->streams.front()->deliver(frame(FrameStatus::Complete));  // stopped streams say nothing more
  source.drain();
  EXPECT_EQ(frames + earlier->frames, heard);
}

TEST_F(ScreenSourceTest, DrainWaitsForEveryQueuedBuffer) {
  start({1, std::nullopt, true});
  for (int i = 0; i < 200; ++i) {
    fake->streams.back()->deliver(frame(FrameStatus::Complete, i));
    fake->streams.back()->deliverAudio(
        SampleBuffer::audio(std::make_shared<platform::AudioPayload>(), platform::MediaTime::zero()));
  }
  source.drain();
  EXPECT_EQ(frames, 200);
  EXPECT_EQ(audio, 200);
}

class ScreenAccessTest : public ScreenSourceTest {
 protected:
  ScreenAccess make(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    return ScreenAccess({.backend = fake,
                         .screenRequested = {[this] { return requested.load(); }, [this] { requested = true; }},
                         .timeout = timeout});
  }
  std::atomic<bool> requested{false};
};

TEST_F(ScreenAccessTest, ProbesOnlyAfterRegisteringAndRemembersSuccess) {
  ScreenAccess access = make();
  EXPECT_FALSE(access.probe());
  EXPECT_EQ(fake->preflightCalls(), 0) << "no query before the recorder has registered";

  testing::internal::CaptureStderr();
  fake->setPreflight(false, false);
  access.registerAccess();
  EXPECT_TRUE(requested);
  EXPECT_FALSE(access.probe());
  EXPECT_FALSE(access.probed());
  fake->setPreflight(true, false);
  EXPECT_TRUE(access.probe());
  EXPECT_TRUE(access.probed());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[recorder] screen: registered with Screen Recording (granted now: false)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[recorder] screen: probe passed (preflight says true)"), std::string::npos) << err;

  const int calls = fake->preflightCalls();
  fake->setPreflight(false, false);  // withdrawn: the process keeps its answer
  EXPECT_TRUE(access.probe());
  EXPECT_EQ(fake->preflightCalls(), calls);
}

TEST_F(ScreenAccessTest, AQueryThatNeverAnswersTimesOut) {
  requested = true;
  ScreenAccess access = make(std::chrono::milliseconds(200));
  fake->setPreflight(true, /*hang=*/true);
  EXPECT_FALSE(access.probe());
  EXPECT_FALSE(access.probed());
  EXPECT_FALSE(access.probe()) << "the next call probes again";
  EXPECT_EQ(fake->preflightCalls(), 2);
  fake->setPreflight(true, false);  // the abandoned queries end; their answers are ignored
  EXPECT_FALSE(access.probed());
  // A busy machine may not answer even a prompt query within 200 ms: asked again until it does.
  EXPECT_TRUE(testing_support::waitUntil([&] { return access.probe(); }, 120));
  EXPECT_TRUE(access.probed());
}

TEST_F(ScreenAccessTest, ASecondProbeWhileOneRunsAnswersFalseAtOnce) {
  requested = true;
  ScreenAccess access = make();
  fake->setPreflight(true, /*hang=*/true);
  auto first = std::async(std::launch::async, [&] { return access.probe(); });
  ASSERT_TRUE(fake->waitForPreflightCalls(1));
  EXPECT_FALSE(access.probe());
  EXPECT_EQ(fake->preflightCalls(), 1);
  fake->setPreflight(true, false);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(access.probed());
}

TEST_F(ScreenSourceTest, ScreenshotOfADisplayAtAScale) {
  struct Case {
    const char* label;
    uint32_t displayID;
    double scale;
    uint32_t capturedID;
    int width, height;
  } cases[] = {
      {"scale 2", 1, 2, 1, 3024, 1964},
      {"second display", 7, 1, 7, 1920, 1080},
      {"a display that is gone falls back to the first", 99, 0.5, 1, 756, 491},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto shot = ScreenshotCapture::display(c.displayID, c.scale, *fake);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->scale, c.scale);
    EXPECT_EQ(shot->image->width(), c.width);
    EXPECT_EQ(shot->image->height(), c.height);
    EXPECT_EQ(fake->captured.back().displayID, c.capturedID);
  }

  for (double scale : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 0.0, 1e12}) {
    SCOPED_TRACE(scale);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ScreenshotCapture::display(1, scale, *fake));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("gives no usable picture"), std::string::npos);
  }

  fake->failCapture = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ScreenshotCapture::display(1, 1, *fake));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[recorder] screenshot: screen capture failed: The display connection was lost"),
            std::string::npos);
  fake->displays.clear();
  EXPECT_FALSE(ScreenshotCapture::display(1, 1, *fake));
}

}  // namespace
}  // namespace recorder
