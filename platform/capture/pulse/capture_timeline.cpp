#include "platform/capture/pulse/capture_timeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

CaptureTimeline::CaptureTimeline(AudioFormat format) : format_(format) {}

int64_t CaptureTimeline::nanosecondsOf(int64_t frames) const {
  const int64_t rate = format_.sampleRate;
  return frames / rate * MediaTime::kNanoseconds + (frames % rate * MediaTime::kNanoseconds + rate - 1) / rate;
}

// The least distance of a window decides; a later window's decision replaces what is left of an
// earlier one, and a window within the threshold lets the earlier correction finish.
void CaptureTimeline::measure(int64_t distance, int64_t hostNanoseconds) {
  windowLeast_ = std::min(windowLeast_, distance);
  if (hostNanoseconds - windowStart_ < kDriftWindow) return;
  if (std::llabs(windowLeast_) > kDriftThreshold) pending_ = windowLeast_;
  windowStart_ = hostNanoseconds;
  windowLeast_ = std::numeric_limits<int64_t>::max();
}

std::optional<SampleBuffer> CaptureTimeline::take(const void* data, size_t length,
                                                  std::optional<int64_t> hostNanoseconds) {
  const int64_t bytesPerFrame = format_.bytesPerFrame();
  const int64_t frames = static_cast<int64_t>(length) / bytesPerFrame;
  if (frames <= 0 || format_.sampleRate <= 0) return std::nullopt;
  if (!anchor_) {
    if (!hostNanoseconds) return std::nullopt;
    anchor_ = *hostNanoseconds;
    windowStart_ = *hostNanoseconds;
  }
  int64_t start = *anchor_ + shift_ + nanosecondsOf(frames_);
  if (hostNanoseconds) measure(*hostNanoseconds - start, *hostNanoseconds);

  int64_t skip = 0;
  const auto limit = static_cast<int64_t>(kMaxCorrection * static_cast<double>(nanosecondsOf(frames)));
  if (pending_ > 0) {
    const int64_t step = std::min(pending_, limit);
    shift_ += step;
    pending_ -= step;
    start += step;
  } else if (pending_ < 0) {
    skip = std::min(frames, std::min(-pending_, limit) * format_.sampleRate / MediaTime::kNanoseconds);
    pending_ += skip * MediaTime::kNanoseconds / format_.sampleRate;
    if (pending_ > -nanosecondsOf(1)) pending_ = 0;  // less than a frame is left
  }
  if (skip == frames) return std::nullopt;

  auto payload = std::make_shared<AudioPayload>();
  payload->format = format_;
  const auto kept = static_cast<size_t>((frames - skip) * bytesPerFrame);
  if (data) {
    const auto* bytes = static_cast<const uint8_t*>(data) + skip * bytesPerFrame;
    payload->bytes.assign(bytes, bytes + kept);
  } else {
    payload->bytes.assign(kept, 0);  // zero is silence in both sample formats
  }
  frames_ += frames - skip;
  return SampleBuffer::audio(std::move(payload), MediaTime::fromNanoseconds(start));
}

}  // namespace platform
