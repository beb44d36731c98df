// ScreenSource: the recorder's source of screen pictures and of the computer's own sound. It
// runs one stream of one display, optionally cropped to a rectangle of it, hands every complete
// frame and every system-audio buffer to the client of its latest start, remembers the latest
// complete frame, and knows the pixel size and the capture geometry of the stream it runs.
//
//   ScreenSource source(backend);
//   source.start({.displayID = display.id, .crop = platform::Rect{100, 50, 640, 360}}, client);
//   ...                       // client->started(CaptureTrack::screen), frame(CaptureTrack::screen, …)
//   source.stop();
//   source.drain();
//
// Threading: start and stop return at once; they run in order on "reelhouse.screen-session",
// where the display server's answers are waited for. The client hears screen frames, `started`
// and a stream that stops by itself on "reelhouse.screen", system audio on
// "reelhouse.system-audio", and a failed start (or `started` of a reused live stream) on
// "reelhouse.screen-session" (see capture_client.h). refreshContent, latest, outputSize and
// geometry may be called from any thread. Destroying the source stops its stream; the client
// hears nothing afterwards.
// Errors reach the client: ("Reelhouse", 1, "Display <id> not found") for an unknown display, the
// platform's error of a stream that does not start, and ("Reelhouse", 5, the platform's words) for
// a stream that stopped by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/geometry.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/base/foundation/capture_client.h"
#include "recorder/base/foundation/capture_geometry.h"
#include "recorder/capture/screen/screen_capture_backend.h"

namespace recorder {

class ScreenSource {
 public:
  // What a stream records.
  struct Target {
    uint32_t displayID = 0;
    std::optional<platform::Rect> crop;  // display-local points; the whole display when absent
    bool systemAudio = false;
    friend bool operator==(const Target&, const Target&) = default;
  };

  explicit ScreenSource(std::shared_ptr<ScreenCaptureBackend> backend);
  ~ScreenSource();
  ScreenSource(const ScreenSource&) = delete;
  ScreenSource& operator=(const ScreenSource&) = delete;

  // Asks for the displays and windows (off-screen windows included) and caches them.
  // A failure is thrown unchanged and keeps the cache as it was.
  ShareableContent refreshContent();
  // Captures `target` for `client`. A stream that already runs for the same target is kept: the
  // client takes it over and hears `started` at once when it is live.
  void start(Target target, std::shared_ptr<CaptureClient> client);
  // Stops and forgets the running stream and its client; a failure to stop is traced. Without a
  // stream it changes nothing.
  void stop();
  // Waits for the starts and stops called before it, then until every buffer already handed to
  // either delivery queue has reached the client. Never call it on one of the source's queues.
  void drain();

  // The latest complete screen frame of the current stream.
  std::optional<platform::SampleBuffer> latest() const;
  // Pixel size of the current stream's frames (even); zero until the first start.
  platform::Size outputSize() const;
  // How the current stream's pixels map to screen points; absent until the first start.
  std::optional<CaptureGeometry> geometry() const;

  // The frame size for a rectangle of `pointSize` points at `scale` pixels per point: truncated
  // to whole pixels, the longer side capped at 3840 (keeping the aspect), each side made even.
  static platform::Size pixelSize(platform::Size pointSize, double scale);

  platform::SerialQueue& queue() { return queue_; }
  platform::SerialQueue& audioQueue() { return audioQueue_; }

 private:
  // On the session queue.
  void startHere(const Target& target, std::shared_ptr<CaptureClient> client);
  void stopHere();
  std::shared_ptr<CaptureClient> client() const;

  void didOutputScreen(const platform::SampleBuffer& buffer);
  void didOutputAudio(const platform::SampleBuffer& buffer);
  void didStop(uint64_t streamNumber, const platform::Error& error);

  std::shared_ptr<ScreenCaptureBackend> backend_;

  // Guards the content cache: refreshContent may be called from any thread.
  std::mutex contentLock_;
  std::optional<ShareableContent> content_;

  // Guards stream_, running_ and streamNumber_: the session queue writes them, a stream's stop
  // report reads them on the screen queue.
  std::mutex streamLock_;
  std::unique_ptr<ScreenCaptureBackend::Stream> stream_;
  std::optional<Target> running_;
  uint64_t streamNumber_ = 0;  // of stream_; 0 when there is none
  uint64_t streamsMade_ = 0;   // session queue only

  mutable std::mutex lock_;  // guards what the delivery queues and readers share
  std::shared_ptr<CaptureClient> client_;
  std::optional<platform::SampleBuffer> latest_;
  bool live_ = false;       // the stream has delivered a complete frame
  bool audioLive_ = false;  // the stream has delivered system audio
  platform::Size outputSize_;
  std::optional<CaptureGeometry> geometry_;

  // Declared last, so they are destroyed first: the stream is stopped in the destructor before
  // them, and the tasks they still hold run while every other member is alive.
  platform::SerialQueue queue_{"reelhouse.screen", platform::QualityOfService::UserInteractive};
  platform::SerialQueue audioQueue_{"reelhouse.system-audio", platform::QualityOfService::UserInteractive};
  platform::SerialQueue sessionQueue_{"reelhouse.screen-session", platform::QualityOfService::UserInitiated};
};

}  // namespace recorder
