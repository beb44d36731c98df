// ScreenAccess: whether screen capture works for this process. On X11 there is no permission
// prompt: capture is allowed when the display server is reachable and a grab works. `probe()`
// finds that out by a real query that may take at most 3 s; once it has succeeded it stays true
// for the life of the process. The user-defaults flag "setupScreenRequested" records that the
// recorder has asked for access at least once; no query is made before it is set.
//
// ScreenshotCapture: one still picture of a display, without the pointer, at a chosen scale.
//
// Threading: ScreenAccess is called from the main loop; probe() blocks its caller for at most
// the time-out while the query runs on a thread of its own (an abandoned query finishes there
// and its answer is ignored). ScreenshotCapture::display may be called from any thread.
// Errors: none reach the caller; failures read as "not allowed" or as no shot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/media/buffers/pixel_buffer.h"
#include "recorder/capture/screen/screen_capture_backend.h"

namespace recorder {

class ScreenAccess {
 public:
  // Reads and sets the user-defaults flag "setupScreenRequested".
  struct RequestedFlag {
    std::function<bool()> read;
    std::function<void()> set;
    static RequestedFlag userDefaults();
  };
  struct Dependencies {
    std::shared_ptr<ScreenCaptureBackend> backend;
    RequestedFlag screenRequested = RequestedFlag::userDefaults();
    std::chrono::milliseconds timeout{3000};
  };

  explicit ScreenAccess(Dependencies dependencies);
  // The process-wide instance on the system back-end (in orv_capture_linux).
  static ScreenAccess& shared();

  // Asks for screen capture (X11: checks it), sets "setupScreenRequested" and traces
  // "screen: registered with Screen Recording (granted now: <true|false>)".
  void registerAccess();
  // True when screen capture works now. False at once without a query before the flag is set
  // or while another probe runs; false when the query fails, finds no display or has not
  // answered within the time-out.
  bool probe();
  // A probe has succeeded in this process.
  bool probed() const { return probed_; }
  // The system's own answer: the display is reachable and a grab works.
  bool preflight();
  // `preflight` as a question that holds what it asks: it may be answered after this has gone.
  std::function<bool()> preflightQuestion() const;
  // The display's name when it cannot be opened at all, as a question like `preflightQuestion`.
  std::function<std::optional<std::string>()> unopenableDisplayQuestion() const;

 private:
  Dependencies dependencies_;
  std::atomic<bool> probed_{false};
  std::atomic<bool> probing_{false};
};

class ScreenshotCapture {
 public:
  struct Shot {
    platform::PixelBufferRef image;  // BGRA, display pixels, top row first
    double scale = 1;                // pixels per point, as asked
  };
  // A still of display `displayID` (the first display when it is gone), `scale` pixels per
  // point. No shot when there is no display or the capture fails (traced as
  // "screenshot: screen capture failed: <error>").
  static std::optional<Shot> display(uint32_t displayID, double scale, ScreenCaptureBackend& backend);
};

}  // namespace recorder
