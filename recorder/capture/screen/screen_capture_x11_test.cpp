// The screen source, screen access and screenshots on the X11 back-end, against a private Xvfb
// of 1280 × 720 and a private PulseAudio.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/capture/x11/displays.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/screen/screen_source.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

using namespace std::chrono_literals;

// A client that hands each screen frame and system-audio buffer to a function of the test.
struct Hands final : CaptureClient {
  std::function<void(const platform::SampleBuffer&)> screen, systemAudio;
  std::atomic<int> firstFrames{0};
  void frame(CaptureTrack track, const platform::SampleBuffer& b) override {
    if (auto& to = track == CaptureTrack::screen ? screen : systemAudio) to(b);
  }
  void started(CaptureTrack track) override {
    if (track == CaptureTrack::screen) ++firstFrames;
  }
  void failed(CaptureTrack track, const platform::Error& error) override {
    ADD_FAILURE() << rawValue(track) << " failed: " << error.message();
  }
  void dropped(CaptureTrack, std::string_view) override {}
};

class ScreenCaptureX11Test : public testing::Test {
 protected:
  void SetUp() override {
    displays = platform::DisplayList::current();
    if (displays.empty()) GTEST_SKIP() << "no X display (run through tests/support/session.sh --x11)";
  }
  std::vector<platform::DisplayInfo> displays;
};

TEST_F(ScreenCaptureX11Test, CroppedStreamDeliversEvenFramesOfTheCrop) {
  ScreenSource source(ScreenCaptureBackend::system());
  std::atomic<int> frames{0};
  auto client = std::make_shared<Hands>();
  client->screen = [&](const platform::SampleBuffer& f) {
    if (f.imageBuffer()->width() == 640 && f.imageBuffer()->height() == 360) ++frames;
  };
  source.start({displays.front().id, platform::Rect{100, 50, 641, 361}, false}, client);
  source.drain();
  EXPECT_EQ(source.outputSize(), platform::Size(640, 360));
  ASSERT_TRUE(source.geometry());
  EXPECT_EQ(source.geometry()->displayBoundsPx, displays.front().bounds);
  EXPECT_EQ(source.geometry()->sourceRectPx, (platform::Rect{100, 50, 641, 361}));
  ASSERT_TRUE(testing_support::waitUntil([&] { return frames >= 5; }));
  source.stop();
  source.drain();
  EXPECT_EQ(client->firstFrames, 1);
}

TEST_F(ScreenCaptureX11Test, SystemAudioIsStereoAt48kHzFromTheDefaultSinksMonitor) {
  if (!std::getenv("PULSE_SERVER"))
    GTEST_SKIP() << "no private sound server (run through tests/support/session.sh --pulse)";
  ScreenSource source(ScreenCaptureBackend::system());
  std::mutex m;
  std::optional<platform::SampleBuffer> audio;
  auto client = std::make_shared<Hands>();
  client->systemAudio = [&](const platform::SampleBuffer& b) {
    std::lock_guard lock(m);
    if (!audio) audio = b;
  };
  source.start({displays.front().id, std::nullopt, true}, client);
  // An idle null sink hands its monitor's audio over in bursts about 2 s apart.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        std::lock_guard lock(m);
        return audio.has_value();
      },
      8.0));
  source.stop();
  source.drain();
  std::lock_guard lock(m);
  ASSERT_TRUE(audio->isAudio());
  EXPECT_EQ(audio->audioPayload()->format, (platform::AudioFormat{48000, 2, platform::SampleFormat::Float32}));
  EXPECT_GT(audio->audioPayload()->frameCount(), 0);
}

TEST_F(ScreenCaptureX11Test, ScreenshotHasTheDisplaysSizeTimesTheScale) {
  for (double scale : {1.0, 0.5}) {
    SCOPED_TRACE(scale);
    auto shot = ScreenshotCapture::display(displays.front().id, scale, *ScreenCaptureBackend::system());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->image->width(), int(displays.front().bounds.width * scale));
    EXPECT_EQ(shot->image->height(), int(displays.front().bounds.height * scale));
  }
}

TEST_F(ScreenCaptureX11Test, ProbePassesWhenTheDisplayCanBeGrabbed) {
  std::atomic<bool> requested{true};
  ScreenAccess access({.backend = ScreenCaptureBackend::system(),
                       .screenRequested = {[&] { return requested.load(); }, [&] { requested = true; }}});
  EXPECT_TRUE(access.preflight());
  EXPECT_TRUE(access.probe());
  EXPECT_TRUE(access.probed());
}

}  // namespace
}  // namespace recorder
