#include "platform/media/sample_buffer.h"

#include <algorithm>
#include <cmath>

namespace platform {

CaptureDrops CaptureDrops::within(MediaTime from, MediaTime to, MediaTime at) const {
  if (!since.isNumeric() || !(since < at)) {
    if (at < from || at > to) return {.since = since};
    return *this;
  }
  if (since >= from && at <= to) return *this;
  const double start = since.seconds(), span = at.seconds() - start;
  const double lo = from.seconds(), hi = to.seconds();
  // The n lost frames sit at start + span * j / (n + 1), j = 1 … n.
  auto count = [&](int64_t n) -> int64_t {
    if (n <= 0) return 0;
    const double perSlot = span / static_cast<double>(n + 1);
    const double first = std::max(1.0, std::ceil((lo - start) / perSlot));
    const double last = std::min(static_cast<double>(n), std::floor((hi - start) / perSlot));
    return last >= first ? static_cast<int64_t>(last - first) + 1 : 0;
  };
  return {count(queueFull), count(late), count(driver), since};
}

SampleBuffer SampleBuffer::video(PixelBufferRef pixels, MediaTime pts, MediaTime duration,
                                 std::optional<FrameStatus> status) {
  SampleBuffer s;
  s.pixels_ = std::move(pixels);
  s.pts_ = pts;
  s.duration_ = duration;
  s.status_ = status;
  return s;
}

SampleBuffer SampleBuffer::audio(std::shared_ptr<const AudioPayload> payload, MediaTime pts) {
  SampleBuffer s;
  int rate = payload->format.sampleRate;
  s.duration_ = rate > 0 ? MediaTime(payload->frameCount(), rate) : MediaTime::invalid();
  s.audio_ = std::move(payload);
  s.pts_ = pts;
  return s;
}

SampleBuffer SampleBuffer::retimed(MediaTime pts, MediaTime duration) const {
  SampleBuffer s = *this;
  s.pts_ = pts;
  s.duration_ = duration;
  s.drops_ = {};
  return s;
}

SampleBuffer SampleBuffer::withCaptureDrops(CaptureDrops drops) const {
  SampleBuffer s = *this;
  s.drops_ = drops;
  return s;
}

}  // namespace platform
