// The X11 back-end of ScreenCaptureBackend: displays from RandR, windows from EWMH, frames
// grabbed from the root window through MIT-SHM, system audio from the default sink's monitor
// through PulseAudio.
#include <cstdlib>

#include "platform/capture/capture_delivery.h"
#include "platform/capture/pulse/pulse_capture.h"
#include "platform/capture/x11/screen_grab.h"
#include "platform/capture/x11/screen_stream.h"
#include "platform/capture/x11/x11_connection.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/screen/screen_capture_backend.h"

namespace recorder {

namespace {

// The root-window pixels of a display-local rectangle in points.
platform::Rect rootRect(const platform::DisplayInfo& display, const std::optional<platform::Rect>& local) {
  if (!local) return display.rootBounds;
  const platform::Rect r = local->standardized();
  return {display.rootBounds.x + r.x * display.scale, display.rootBounds.y + r.y * display.scale,
          r.width * display.scale, r.height * display.scale};
}

// The screen frames of one display area and, when asked, the default sink's monitor. Either
// side stopping by itself stops the stream: the first report reaches the screen queue.
class SystemStream final : public ScreenCaptureBackend::Stream {
 public:
  SystemStream(const platform::DisplayInfo& display, const ScreenStreamConfiguration& configuration,
               ScreenCaptureBackend::StreamHandlers handlers)
      : stops_(handlers.queue, nullptr, std::move(handlers.onStop)),
        video_({.source = rootRect(display, configuration.sourceRect),
                .width = configuration.width,
                .height = configuration.height,
                .framesPerSecond = configuration.maximumFramesPerSecond,
                .queueDepth = configuration.queueDepth},
               handlers.queue, std::move(handlers.onScreen),
               [this](const platform::Error& e) { stops_.postError(e); }) {
    if (!configuration.capturesAudio) return;
    audio_ = std::make_unique<platform::PulseCaptureStream>(
        platform::PulseCaptureStream::Config{
            .defaultSinkMonitor = true,
            .format = {configuration.sampleRate, configuration.channelCount, platform::SampleFormat::Float32},
            .streamName = "System audio"},
        handlers.audioQueue, std::move(handlers.onAudio), [this](const platform::Error& e) { stops_.postError(e); });
  }

  void startCapture() override {
    video_.start();
    if (!audio_) return;
    try {
      audio_->start();
    } catch (...) {
      video_.stop();
      throw;
    }
  }

  void stopCapture() override {
    video_.stop();
    if (audio_) audio_->stop();
    stops_.close();
  }

 private:
  platform::CaptureDelivery stops_;  // outlives both streams, whose handlers post to it
  platform::X11ScreenStream video_;
  std::unique_ptr<platform::PulseCaptureStream> audio_;
};

class SystemScreenCapture final : public ScreenCaptureBackend {
 public:
  ShareableContent shareableContent(bool onScreenWindowsOnly) override {
    auto x = platform::X11Connection::open();
    return {platform::DisplayList::current(*x), platform::WindowList::current(*x, onScreenWindowsOnly)};
  }

  std::unique_ptr<Stream> makeStream(const platform::DisplayInfo& display,
                                     const ScreenStreamConfiguration& configuration, StreamHandlers handlers) override {
    return std::make_unique<SystemStream>(display, configuration, std::move(handlers));
  }

  platform::PixelBufferRef captureImage(const platform::DisplayInfo& display, int width, int height) override {
    return platform::ScreenGrabber(display.rootBounds, width, height).grab();
  }

  std::optional<std::string> unopenableDisplay() override {
    if (platform::X11Connection::connect()) return std::nullopt;
    const char* name = std::getenv("DISPLAY");
    return std::string(name ? name : "");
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

ScreenAccess& ScreenAccess::shared() {
  static ScreenAccess access(Dependencies{.backend = ScreenCaptureBackend::system()});
  return access;
}

}  // namespace recorder
