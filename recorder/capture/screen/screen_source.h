// ScreenSource: the recorder's source of screen pictures and of the computer's own sound. It
// runs one stream of one display, optionally cropped to a rectangle of it, hands every complete
// frame and every system-audio buffer to the callbacks the controller sets, remembers the latest
// complete frame, reports the first frame of each stream and a stream that stops by itself, and
// knows the pixel size and the capture geometry of the stream it runs.
//
//   ScreenSource source;
//   source.onFrame = [](const platform::SampleBuffer& frame) { ... };   // on "reelhouse.screen"
//   source.onFirstFrame = [] { ... };
//   source.start(display.id, platform::Rect{100, 50, 640, 360}, /*systemAudio=*/false);
//   ...
//   source.stop();
//   source.drain();
//
// Threading: start, stop and refreshContent are called one at a time (the controller awaits
// each) from any thread but the two sample queues; they may block while the display server
// answers. onFrame and onFirstFrame run on "reelhouse.screen" (onFirstFrame on the caller of
// start when it reuses a live stream), onSystemAudio on "reelhouse.system-audio", onStopped on
// "reelhouse.screen". latest() may be read from any thread. The callbacks may be replaced at any
// time. Destroying the source stops its stream; no callback runs afterwards.
// Errors: start throws ("Reelhouse", 1, "Display <id> not found") for an unknown display and
// passes the platform's errors through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/concurrency/callback_slot.h"
#include "platform/core/error.h"
#include "platform/core/geometry.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/capture/screen/screen_capture_backend.h"
#include "recorder/base/foundation/capture_geometry.h"

namespace recorder {

class ScreenSource {
 public:
  explicit ScreenSource(std::shared_ptr<ScreenCaptureBackend> backend);
  ~ScreenSource();
  ScreenSource(const ScreenSource&) = delete;
  ScreenSource& operator=(const ScreenSource&) = delete;

  platform::CallbackSlot<void(const platform::SampleBuffer&)> onFrame;        // every complete screen frame
  platform::CallbackSlot<void(const platform::SampleBuffer&)> onSystemAudio;  // every system-audio buffer
  platform::CallbackSlot<void()> onFirstFrame;                                // the first complete frame of a stream
  platform::CallbackSlot<void(const platform::Error&)> onStopped;             // the current stream stopped by itself

  // Asks for the displays and windows (off-screen windows included) and caches them.
  // A failure is thrown unchanged and keeps the cache as it was.
  ShareableContent refreshContent();
  // Captures display `displayID`, cropped to `crop` (display-local points; whole display when
  // absent), with system audio when `systemAudio`. Returns once capture has started, or at once
  // when the running stream already has these arguments (then onFirstFrame fires at once if
  // that stream is live).
  void start(uint32_t displayID, std::optional<platform::Rect> crop, bool systemAudio);
  // Stops and forgets the running stream; a failure to stop is swallowed. Without a stream it
  // changes nothing.
  void stop();
  // Waits until every buffer already handed to either queue has passed its callback. Never call
  // it on either queue.
  void drain();

  // The latest complete screen frame of the current stream.
  std::optional<platform::SampleBuffer> latest() const;
  // Pixel size of the current stream's frames (even); zero until the first start.
  platform::Size outputSize() const { return outputSize_; }
  // How the current stream's pixels map to screen points; absent until the first start.
  const std::optional<CaptureGeometry>& geometry() const { return geometry_; }

  // The frame size for a rectangle of `pointSize` points at `scale` pixels per point: truncated
  // to whole pixels, the longer side capped at 3840 (keeping the aspect), each side made even.
  static platform::Size pixelSize(platform::Size pointSize, double scale);

  platform::SerialQueue& queue() { return queue_; }
  platform::SerialQueue& audioQueue() { return audioQueue_; }

 private:
  struct Running {
    uint32_t displayID = 0;
    std::optional<platform::Rect> crop;
    bool systemAudio = false;
    friend bool operator==(const Running&, const Running&) = default;
  };

  void didOutputScreen(const platform::SampleBuffer& buffer);
  void didOutputAudio(const platform::SampleBuffer& buffer);
  void didStop(uint64_t streamNumber, const platform::Error& error);

  std::shared_ptr<ScreenCaptureBackend> backend_;
  platform::Size outputSize_;
  std::optional<CaptureGeometry> geometry_;
  std::optional<ShareableContent> content_;

  // Guards stream_, running_ and streamNumber_: start and stop write them on the controller's
  // side, a stream's stop report on the screen queue.
  std::mutex streamLock_;
  std::unique_ptr<ScreenCaptureBackend::Stream> stream_;
  std::optional<Running> running_;
  uint64_t streamNumber_ = 0;  // of stream_; 0 when there is none
  uint64_t streamsMade_ = 0;

  mutable std::mutex lock_;  // guards latest_ and live_
  std::optional<platform::SampleBuffer> latest_;
  bool live_ = false;

  // Declared last, so they are destroyed first: the stream is stopped in the destructor before
  // them, and the tasks they still hold run while every other member is alive.
  platform::SerialQueue queue_{"reelhouse.screen", platform::QualityOfService::UserInteractive};
  platform::SerialQueue audioQueue_{"reelhouse.system-audio", platform::QualityOfService::UserInteractive};
};

}  // namespace recorder
