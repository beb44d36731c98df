// SampleBuffer: one timed unit of media as it travels from a capture source to the writers:
// a video frame (a PixelBuffer) or a run of audio samples, with a presentation time on the host
// clock, a duration and, for screen frames, the capture's frame status. Copies and re-timed
// copies share the payload; the payload is never changed once the buffer exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/media_time.h"
#include "platform/media/pixel_buffer.h"

namespace platform {

enum class SampleFormat : uint8_t { Float32, Int16 };

struct AudioFormat {
  int sampleRate = 48000;
  int channels = 1;
  SampleFormat sampleFormat = SampleFormat::Float32;  // always interleaved
  int bytesPerFrame() const { return channels * (sampleFormat == SampleFormat::Float32 ? 4 : 2); }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Interleaved audio frames of one format.
struct AudioPayload {
  AudioFormat format;
  std::vector<uint8_t> bytes;
  int64_t frameCount() const { return static_cast<int64_t>(bytes.size()) / format.bytesPerFrame(); }
  const float* floats() const { return reinterpret_cast<const float*>(bytes.data()); }
  const int16_t* int16s() const { return reinterpret_cast<const int16_t*>(bytes.data()); }
};

// The status a screen capture attaches to a frame; only complete frames carry new pixels.
enum class FrameStatus : uint8_t { Complete = 0, Idle = 1, Blank = 2, Suspended = 3, Started = 4, Stopped = 5 };

// Frames a capture lost between the frame before a buffer and the buffer, by reason.
struct CaptureDrops {
  int64_t queueFull = 0;  // the delivery queue held as many frames as it may
  int64_t late = 0;       // slots that passed without a grab (a slow grab, a late wake-up)
  int64_t driver = 0;     // the device or its driver lost them (sequence gaps, broken buffers)
  MediaTime since;        // the capture time of the frame before them; invalid: unknown

  bool any() const { return queueFull > 0 || late > 0 || driver > 0; }
  // The part of these drops that fell within [from, to], for a buffer captured at `at`: the lost
  // frames are taken as spread evenly between `since` and `at`. All of them when `since` is
  // unknown and `at` lies within.
  CaptureDrops within(MediaTime from, MediaTime to, MediaTime at) const;
  friend bool operator==(const CaptureDrops&, const CaptureDrops&) = default;
};

class SampleBuffer {
 public:
  static SampleBuffer video(PixelBufferRef pixels, MediaTime pts, MediaTime duration = MediaTime::invalid(),
                            std::optional<FrameStatus> status = std::nullopt);
  static SampleBuffer audio(std::shared_ptr<const AudioPayload> payload, MediaTime pts);

  SampleBuffer() = default;
  bool isValid() const { return pixels_ || audio_; }
  bool isVideo() const { return static_cast<bool>(pixels_); }
  bool isAudio() const { return static_cast<bool>(audio_); }

  MediaTime presentationTime() const { return pts_; }
  // For audio: the frame count at the sample rate unless set otherwise.
  MediaTime duration() const { return duration_; }
  std::optional<FrameStatus> frameStatus() const { return status_; }

  const PixelBufferRef& imageBuffer() const { return pixels_; }
  const std::shared_ptr<const AudioPayload>& audioPayload() const { return audio_; }

  // What the capture skipped just before this buffer.
  const CaptureDrops& captureDrops() const { return drops_; }
  SampleBuffer withCaptureDrops(CaptureDrops drops) const;

  // A copy with other timing that shares the payload; it carries no capture drops (they belong
  // to the original).
  SampleBuffer retimed(MediaTime pts, MediaTime duration) const;
  SampleBuffer retimed(MediaTime pts) const { return retimed(pts, duration_); }

 private:
  PixelBufferRef pixels_;
  std::shared_ptr<const AudioPayload> audio_;
  MediaTime pts_;
  MediaTime duration_;
  std::optional<FrameStatus> status_;
  CaptureDrops drops_;
};

}  // namespace platform
