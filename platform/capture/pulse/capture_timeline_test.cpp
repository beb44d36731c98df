#include "platform/capture/pulse/capture_timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace platform {
namespace {

constexpr int kRate = 48000;
constexpr int64_t kFragment = 960;  // 20 ms
constexpr int64_t kMs = 1'000'000;
const AudioFormat kStereo{kRate, 2, SampleFormat::Float32};

// When the device really captured frame `frame`, on the host clock.
using CaptureTime = std::function<int64_t(int64_t frame)>;
// How late the reading thread saw fragment `index` (never early).
using Lateness = std::function<int64_t(int64_t index)>;

struct Outcome {
  int64_t kept = 0;      // frames delivered in buffers
  int64_t maxGap = 0;    // the largest gap between neighbouring buffers, nanoseconds
  int64_t maxSkip = 0;   // the most frames a fragment lost to a correction
  bool overlap = false;  // a buffer started before the one before it ended
  int64_t distance = 0;  // capture time minus presentation time of the last buffer's first frame
};

// Feeds `seconds` of 20-ms fragments through a timeline the way the reading thread does.
Outcome feed(double seconds, const CaptureTime& captured, const Lateness& late) {
  CaptureTimeline timeline(kStereo);
  std::vector<float> samples(static_cast<size_t>(kFragment) * 2, 0.25f);
  Outcome run;
  MediaTime end = MediaTime::negativeInfinity();
  const auto fragments = static_cast<int64_t>(seconds * kRate / kFragment);
  for (int64_t i = 0; i < fragments; ++i) {
    const int64_t frame = i * kFragment;
    auto buffer = timeline.take(samples.data(), samples.size() * sizeof(float), captured(frame) + late(i));
    if (!buffer) {
      run.maxSkip = kFragment;
      continue;
    }
    const int64_t frames = buffer->audioPayload()->frameCount();
    run.maxSkip = std::max(run.maxSkip, kFragment - frames);
    run.kept += frames;
    if (buffer->presentationTime() < end) run.overlap = true;
    if (end.isNumeric()) run.maxGap = std::max(run.maxGap, (buffer->presentationTime() - end).nanoseconds());
    end = buffer->presentationTime() + buffer->duration();
    run.distance = captured(frame + kFragment - frames) - buffer->presentationTime().nanoseconds();
  }
  return run;
}

// A reading thread a few milliseconds late, now and then tens of milliseconds, with a stall of
// 2.5 s after 20 s whose backlog it then reads at once.
int64_t busyReader(int64_t index) {
  const int64_t stallEnd = 22'500 * kMs;
  const int64_t at = index * kFragment * 1'000'000'000 / kRate;
  if (at >= 20'000 * kMs && at < stallEnd) return stallEnd - at;
  const auto noise = static_cast<int64_t>((index * 2654435761u) % 1000);
  return noise < 900 ? noise * 5 * kMs / 900 : (noise - 900) * kMs / 2;
}

int64_t onTime(int64_t frame, double rate) { return static_cast<int64_t>(static_cast<double>(frame) * 1e9 / rate); }

TEST(CaptureTimelineTest, TimesCountSamplesAndFollowTheHostClockOnlyBoundedly) {
  const int64_t largestStep = static_cast<int64_t>(CaptureTimeline::kMaxCorrection * 20 * kMs) + 1;
  const int64_t largestSkip = static_cast<int64_t>(CaptureTimeline::kMaxCorrection * kFragment);
  struct Case {
    const char* label;
    CaptureTime captured;
    bool followsForward;  // gaps are expected
    bool followsBack;     // frames are left out
  };
  const Case cases[] = {
      {"device and host agree: jitter and a stall are not followed", [](int64_t f) { return onTime(f, kRate); }, false,
       false},
      {"a device 0.3 % slow is followed forward", [](int64_t f) { return onTime(f, kRate / 1.003); }, true, false},
      {"a device 0.3 % fast is followed back", [](int64_t f) { return onTime(f, kRate * 1.003); }, false, true},
      {"200 ms lost after 10 s are caught up",
       [](int64_t f) { return onTime(f, kRate) + (f >= 10 * kRate ? 200 * kMs : 0); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const double seconds = 60;
    Outcome run = feed(seconds, c.captured, busyReader);
    const int64_t delivered = static_cast<int64_t>(seconds * kRate / kFragment) * kFragment;
    EXPECT_FALSE(run.overlap);
    EXPECT_LE(run.maxGap, c.followsForward ? largestStep : 0);
    EXPECT_LE(run.maxSkip, c.followsBack ? largestSkip : 0);
    EXPECT_EQ(run.kept == delivered, !c.followsBack);
    // Followed to within the threshold (plus the reader's lateness, which only the least of a
    // window discounts, and one window's drift).
    EXPECT_LE(std::llabs(run.distance), CaptureTimeline::kDriftThreshold + 10 * kMs) << run.distance / kMs << " ms";
  }
}

TEST(CaptureTimelineTest, AHoleIsSilenceOfItsExactLengthBetweenItsNeighbours) {
  CaptureTimeline timeline({kRate, 1, SampleFormat::Int16});
  const std::vector<int16_t> before(480, 1000), after(240, -1000);
  auto first = timeline.take(before.data(), before.size() * sizeof(int16_t), 5 * kMs);
  auto hole = timeline.take(nullptr, 333 * sizeof(int16_t), 70 * kMs);                    // the host clock is jittery
  auto next = timeline.take(after.data(), after.size() * sizeof(int16_t), std::nullopt);  // no timing known
  ASSERT_TRUE(first && hole && next);
  EXPECT_EQ(first->presentationTime(), MediaTime::fromNanoseconds(5 * kMs));
  EXPECT_EQ(hole->presentationTime(), MediaTime::fromNanoseconds(15 * kMs));
  EXPECT_EQ(std::vector<uint8_t>(hole->audioPayload()->bytes), std::vector<uint8_t>(333 * sizeof(int16_t), 0));
  EXPECT_GE(next->presentationTime(), hole->presentationTime() + hole->duration());
  EXPECT_LT(next->presentationTime(), hole->presentationTime() + hole->duration() + MediaTime(1, kRate));
  EXPECT_EQ(std::vector<int16_t>(next->audioPayload()->int16s(), next->audioPayload()->int16s() + 240), after);
}

}  // namespace
}  // namespace platform
