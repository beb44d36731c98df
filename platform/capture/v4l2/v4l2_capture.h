// V4l2CaptureStream: streams one V4L2 camera with memory-mapped buffers and hands its frames on
// as NV12 sample buffers stamped on the host clock (the driver's monotonic buffer time, or the
// dequeue time when the driver keeps another clock). Each frame carries the frames lost just
// before it — gaps in the driver's sequence numbers, broken buffers — as SampleBuffer::captureDrops.
//
//   platform::V4l2CaptureStream camera({.devicePath = "/dev/video0"}, queue, onFrame, onError);
//   camera.start();   // throws platform::Error(V4L2Code{errno}, …); EACCES means access is off
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/time/clock.h"
#include "platform/core/error.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform {

// Threading: start(), stop() and the destructor by the owner, one at a time. Frames and errors
// (the camera unplugged) arrive on `queue`; none arrives after stop() returns. activeFormat()
// after start() returned, from the owner's thread.
class V4l2CaptureStream {
 public:
  struct Config {
    std::string devicePath;
    int preferredWidth = 1920;
    int preferredHeight = 1080;
    double preferredFrameRate = 30;
  };
  struct ActiveFormat {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    double frameDurationSeconds = 0;  // 0 when the driver does not say
  };
  using FrameHandler = std::function<void(const SampleBuffer&)>;
  using ErrorHandler = std::function<void(const Error&)>;

  V4l2CaptureStream(Config config, SerialQueue& queue, FrameHandler onFrame, ErrorHandler onError,
                    const Clock& clock = MonotonicClock::shared());
  ~V4l2CaptureStream();
  V4l2CaptureStream(const V4l2CaptureStream&) = delete;
  V4l2CaptureStream& operator=(const V4l2CaptureStream&) = delete;

  void start();
  void stop();  // idempotent
  ActiveFormat activeFormat() const { return format_; }

 private:
  struct Session;  // the open device, its buffers and the reading thread

  Config config_;
  SerialQueue& queue_;
  FrameHandler onFrame_;
  ErrorHandler onError_;
  const Clock& clock_;
  ActiveFormat format_;
  std::unique_ptr<Session> session_;
};

}  // namespace platform
