// ScreenCaptureBackend: what the screen source, the screen-access probe and screenshots need
// from the system: the shareable displays and windows, a screen stream of one display (with
// the computer's own audio when asked) and single pictures. `system()` is the X11 and
// PulseAudio implementation; tests inject fakes.
//
// Threading: every method may be called from any thread; a call may block while the display
// server answers. Stream handlers run on the queues given to makeStream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/x11/displays.h"
#include "platform/capture/x11/windows.h"
#include "platform/core/error.h"
#include "platform/core/geometry.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"

namespace recorder {

// The displays and windows that can be captured.
struct ShareableContent {
  std::vector<platform::DisplayInfo> displays;
  std::vector<platform::WindowInfo> windows;
};

// How a screen stream captures: the picture size, the optional crop, pace and audio.
struct ScreenStreamConfiguration {
  int width = 0;  // even pixel size of the frames
  int height = 0;
  std::optional<platform::Rect> sourceRect;  // display-local points; the whole display when absent
  int maximumFramesPerSecond = 60;           // minimum frame interval 1/60 s
  bool showsCursor = false;                  // the cursor is recorded separately
  int queueDepth = 6;
  bool capturesAudio = false;
  bool excludesCurrentProcessAudio = true;
  int sampleRate = 48000;
  int channelCount = 2;
};

class ScreenCaptureBackend {
 public:
  // One running capture. Destroying it stops it.
  class Stream {
   public:
    virtual ~Stream() = default;
    // Throws the platform's error when capture can't start.
    virtual void startCapture() = 0;
    // After it returns no handler of this stream runs any more. Throws on failure.
    virtual void stopCapture() = 0;
  };
  using OutputHandler = std::function<void(const platform::SampleBuffer&)>;
  // The stream stopped by itself (display gone, connection lost, sound server gone).
  using StopHandler = std::function<void(const platform::Error&)>;

  struct StreamHandlers {
    platform::SerialQueue& queue;  // screen frames and the stop report arrive here
    OutputHandler onScreen;
    platform::SerialQueue& audioQueue;  // system audio arrives here
    OutputHandler onAudio;
    StopHandler onStop;
  };

  virtual ~ScreenCaptureBackend() = default;

  // The displays and windows now; `onScreenWindowsOnly` leaves out windows that are not shown.
  // Throws the platform's error when the display server can't be asked.
  virtual ShareableContent shareableContent(bool onScreenWindowsOnly) = 0;
  // A stream of `display` as configured; not yet started. Throws when it can't be made.
  virtual std::unique_ptr<Stream> makeStream(const platform::DisplayInfo& display,
                                             const ScreenStreamConfiguration& configuration,
                                             StreamHandlers handlers) = 0;
  // One picture of the whole `display`, `width` × `height` pixels, without the cursor.
  // Throws the platform's error when it can't be taken.
  virtual platform::PixelBufferRef captureImage(const platform::DisplayInfo& display, int width, int height) = 0;
  // True when the display server is reachable and a grab works (X11's stand-in for the
  // Screen Recording permission check).
  virtual bool preflight() = 0;
  // The display's name ($DISPLAY, or "" when it is not set) when no X server can be reached
  // there; none when the display opens. Blocks while it connects.
  virtual std::optional<std::string> unopenableDisplay() = 0;

  // The process's X11 and PulseAudio back-end (in orv_capture_linux).
  static std::shared_ptr<ScreenCaptureBackend> system();
};

}  // namespace recorder
