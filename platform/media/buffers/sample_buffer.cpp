#include "platform/media/buffers/sample_buffer.h"

namespace platform {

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
