#include "recorder/capture/screen/screen_source.h"

#include <algorithm>
#include <string>

#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {
const platform::DisplayInfo* findDisplay(const ShareableContent& content, uint32_t displayID) {
  for (const auto& d : content.displays)
    if (d.id == displayID) return &d;
  return nullptr;
}
}  // namespace

ScreenSource::ScreenSource(std::shared_ptr<ScreenCaptureBackend> backend) : backend_(std::move(backend)) {}

ScreenSource::~ScreenSource() { stop(); }

ShareableContent ScreenSource::refreshContent() {
  content_ = backend_->shareableContent(/*onScreenWindowsOnly=*/false);
  return *content_;
}

platform::Size ScreenSource::pixelSize(platform::Size pointSize, double scale) {
  // Whole-number arithmetic after the first truncation, so the cap never loses a pixel to
  // floating-point rounding (5120 × 2880 gives exactly 3840 × 2160).
  int64_t width = platform::wholePixels(std::abs(pointSize.width) * scale);
  int64_t height = platform::wholePixels(std::abs(pointSize.height) * scale);
  const int64_t larger = std::max(width, height);
  if (larger > 3840) {
    width = width * 3840 / larger;
    height = height * 3840 / larger;
  }
  return {double(width - width % 2), double(height - height % 2)};
}

void ScreenSource::start(uint32_t displayID, std::optional<platform::Rect> crop, bool systemAudio) {
  const Running wanted{displayID, crop, systemAudio};
  bool reuse = false, liveNow = false;
  {
    std::lock_guard streams(streamLock_);
    if (stream_ && running_ == wanted) {
      reuse = true;
      std::lock_guard frames(lock_);
      liveNow = live_;
    }
  }
  if (reuse) {
    // A stream that is not live yet reports its first frame from the screen queue.
    if (liveNow) onFirstFrame();
    return;
  }

  stop();

  if (!content_) refreshContent();
  const platform::DisplayInfo* display = findDisplay(*content_, displayID);
  if (!display) {
    refreshContent();
    display = findDisplay(*content_, displayID);
  }
  if (!display)
    throw platform::Error(platform::ReelhouseCode::displayNotFound,
                          "Display " + std::to_string(displayID) + " not found");

  const double scale = display->scale;
  const platform::Rect rect =
      crop ? crop->standardized() : platform::Rect{0, 0, display->bounds.width, display->bounds.height};
  const platform::Size size = pixelSize({rect.width, rect.height}, scale);

  ScreenStreamConfiguration configuration;
  configuration.width = static_cast<int>(size.width);
  configuration.height = static_cast<int>(size.height);
  configuration.sourceRect = crop;
  configuration.capturesAudio = systemAudio;

  const uint64_t number = ++streamsMade_;
  // The handlers may use `this`: the stream is stopped before the source goes away, and a
  // stopped stream calls no handler any more.
  auto stream = backend_->makeStream(*display, configuration,
                                     {.queue = queue_,
                                      .onScreen = [this](const platform::SampleBuffer& b) { didOutputScreen(b); },
                                      .audioQueue = audioQueue_,
                                      .onAudio = [this](const platform::SampleBuffer& b) { didOutputAudio(b); },
                                      .onStop = [this, number](const platform::Error& e) { didStop(number, e); }});
  {
    std::lock_guard frames(lock_);
    latest_.reset();
    live_ = false;
  }
  outputSize_ = size;
  geometry_ = CaptureGeometry(displayID, scale, crop, content_->displays);

  std::lock_guard streams(streamLock_);
  stream_ = std::move(stream);
  running_ = wanted;
  streamNumber_ = number;
  // A failure leaves the stream and its key recorded until the next stop().
  stream_->startCapture();
}

void ScreenSource::stop() {
  std::unique_ptr<ScreenCaptureBackend::Stream> stream;
  {
    std::lock_guard streams(streamLock_);
    if (!stream_) return;
    stream = std::move(stream_);
    running_.reset();
    streamNumber_ = 0;
  }
  try {
    stream->stopCapture();
  } catch (const std::exception&) {
    // The source is idle either way.
  }
  stream.reset();
  std::lock_guard frames(lock_);
  latest_.reset();
  live_ = false;
}

void ScreenSource::drain() {
  queue_.sync([] {});
  audioQueue_.sync([] {});
}

std::optional<platform::SampleBuffer> ScreenSource::latest() const {
  std::lock_guard frames(lock_);
  return latest_;
}

void ScreenSource::didOutputScreen(const platform::SampleBuffer& buffer) {
  // Only complete frames carry new pixels; idle, blank, suspended, started and stopped ones
  // are dropped.
  if (!buffer.isValid() || !buffer.imageBuffer() || buffer.frameStatus() != platform::FrameStatus::Complete) return;
  bool first = false;
  {
    std::lock_guard frames(lock_);
    latest_ = buffer;
    first = !live_;
    live_ = true;
  }
  if (first) onFirstFrame();
  onFrame(buffer);
}

void ScreenSource::didOutputAudio(const platform::SampleBuffer& buffer) {
  if (buffer.isValid()) onSystemAudio(buffer);
}

void ScreenSource::didStop(uint64_t streamNumber, const platform::Error& error) {
  log.error("Screen stream stopped: " + error.message());
  std::unique_ptr<ScreenCaptureBackend::Stream> stopped;
  {
    std::lock_guard streams(streamLock_);
    if (streamNumber == streamNumber_) {
      stopped = std::move(stream_);
      running_.reset();
      streamNumber_ = 0;
    }
  }
  // A stream that a newer one has replaced must not end the new one's warm-up.
  if (!stopped) {
    trace("screen: replaced stream stopped: " + error.message());
    return;
  }
  onStopped(error);
}

}  // namespace recorder
