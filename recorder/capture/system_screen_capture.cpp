// The X11 back-end of ScreenCaptureBackend: displays from RandR, windows from EWMH, frames
// grabbed from the root window through MIT-SHM, system audio from the default sink's monitor.
#include "platform/capture/x11/screen_grab.h"
#include "platform/capture/x11/screen_stream.h"
#include "platform/capture/x11/x11_connection.h"
#include "recorder/capture/screen_capture_backend.h"

namespace recorder {

namespace {

// The root-window pixels of a display-local rectangle in points.
platform::Rect rootRect(const platform::DisplayInfo& display, const std::optional<platform::Rect>& local) {
  if (!local) return display.rootBounds;
  const platform::Rect r = local->standardized();
  return {display.rootBounds.x + r.x * display.scale, display.rootBounds.y + r.y * display.scale, r.width * display.scale,
          r.height * display.scale};
}

class SystemStream final : public ScreenCaptureBackend::Stream {
 public:
  SystemStream(const platform::DisplayInfo& display, const ScreenStreamConfiguration& configuration,
               ScreenCaptureBackend::StreamHandlers handlers)
      : video_({.source = rootRect(display, configuration.sourceRect),
                .width = configuration.width,
                .height = configuration.height,
                .framesPerSecond = configuration.maximumFramesPerSecond,
                .queueDepth = configuration.queueDepth},
               handlers.queue, std::move(handlers.onScreen), std::move(handlers.onStop)) {
    if (configuration.capturesAudio)
      throw platform::Error("PulseAudio", 1, "System audio capture is not available in this build");
  }

  void startCapture() override { video_.start(); }
  void stopCapture() override { video_.stop(); }

 private:
  platform::X11ScreenStream video_;
};

class SystemScreenCapture final : public ScreenCaptureBackend {
 public:
  ShareableContent shareableContent(bool onScreenWindowsOnly) override {
    auto x = platform::X11Connection::open();
    return {platform::DisplayList::current(*x), platform::WindowList::current(*x, onScreenWindowsOnly)};
  }

  std::unique_ptr<Stream> makeStream(const platform::DisplayInfo& display, const ScreenStreamConfiguration& configuration,
                                     StreamHandlers handlers) override {
    return std::make_unique<SystemStream>(display, configuration, std::move(handlers));
  }

  platform::PixelBufferRef captureImage(const platform::DisplayInfo& display, int width, int height) override {
    return platform::ScreenGrabber(display.rootBounds, width, height).grab();
  }

  bool preflight() override {
    try {
      auto displays = platform::DisplayList::current();
      if (displays.empty()) return false;
      platform::Rect corner = displays.front().rootBounds;
      corner.width = corner.height = 1;
      platform::ScreenGrabber(corner, 1, 1).grab();
      return true;
    } catch (const platform::Error&) {
      return false;
    }
  }
};

}  // namespace

std::shared_ptr<ScreenCaptureBackend> ScreenCaptureBackend::system() {
  static const std::shared_ptr<ScreenCaptureBackend> backend = std::make_shared<SystemScreenCapture>();
  return backend;
}

}  // namespace recorder
