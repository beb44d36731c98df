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

// The platform's errors pass unchanged; anything else the back-end throws counts as a grab that
// could not be set up.
platform::Error asPlatformError(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) return *platformError;
  return platform::Error(platform::X11Code::grabFailed, error.what());
}
}  // namespace

ScreenSource::ScreenSource(std::shared_ptr<ScreenCaptureBackend> backend) : backend_(std::move(backend)) {}

ScreenSource::~ScreenSource() {
  // After every start and stop queued before. An owner may let the source go on its session queue,
  // which then cannot wait for itself.
  if (sessionQueue_.isCurrent()) {
    stopHere();
  } else {
    sessionQueue_.sync([this] { stopHere(); });
  }
}

ShareableContent ScreenSource::refreshContent() {
  ShareableContent content = backend_->shareableContent(/*onScreenWindowsOnly=*/false);
  std::lock_guard guard(contentLock_);
  content_ = content;
  return content;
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

void ScreenSource::start(Target target, std::shared_ptr<CaptureClient> client) {
  sessionQueue_.async([this, target, client = std::move(client)]() mutable { startHere(target, std::move(client)); });
}

void ScreenSource::stop() {
  sessionQueue_.async([this] { stopHere(); });
}

void ScreenSource::drain() {
  platform::requireThreading(!sessionQueue_.isCurrent() && !queue_.isCurrent() && !audioQueue_.isCurrent(),
                             "ScreenSource::drain on one of the source's queues");
  sessionQueue_.sync([] {});
  queue_.sync([] {});
  audioQueue_.sync([] {});
}

void ScreenSource::startHere(const Target& target, std::shared_ptr<CaptureClient> client) {
  bool reuse = false, liveNow = false, audioLiveNow = false;
  {
    std::lock_guard streams(streamLock_);
    if (stream_ && running_ == target) {
      reuse = true;
      std::lock_guard guard(lock_);
      client_ = client;
      liveNow = live_;
      audioLiveNow = audioLive_;
    }
  }
  if (reuse) {
    // A track that is not live yet tells the new client its first buffer from its own queue.
    if (liveNow && client) client->started(CaptureTrack::screen);
    if (audioLiveNow && client) client->started(CaptureTrack::systemAudio);
    return;
  }

  stopHere();

  try {
    std::optional<ShareableContent> content;
    {
      std::lock_guard guard(contentLock_);
      content = content_;
    }
    if (!content) content = refreshContent();
    const platform::DisplayInfo* display = findDisplay(*content, target.displayID);
    if (!display) {
      content = refreshContent();
      display = findDisplay(*content, target.displayID);
    }
    if (!display)
      throw platform::Error(platform::ReelhouseCode::displayNotFound,
                            "Display " + std::to_string(target.displayID) + " not found");

    const double scale = display->scale;
    const platform::Rect rect =
        target.crop ? target.crop->standardized() : platform::Rect{0, 0, display->bounds.width, display->bounds.height};
    const platform::Size size = pixelSize({rect.width, rect.height}, scale);

    ScreenStreamConfiguration configuration;
    configuration.width = static_cast<int>(size.width);
    configuration.height = static_cast<int>(size.height);
    configuration.sourceRect = target.crop;
    configuration.capturesAudio = target.systemAudio;

    const uint64_t number = ++streamsMade_;
    {
      std::lock_guard guard(lock_);
      client_ = client;
      latest_.reset();
      live_ = false;
      audioLive_ = false;
      outputSize_ = size;
      geometry_ = CaptureGeometry(target.displayID, scale, target.crop, content->displays);
    }
    // The handlers may use `this`: the stream is stopped before the source goes away, and a
    // stopped stream calls no handler any more.
    auto stream = backend_->makeStream(*display, configuration,
                                       {.queue = queue_,
                                        .onScreen = [this](const platform::SampleBuffer& b) { didOutputScreen(b); },
                                        .audioQueue = audioQueue_,
                                        .onAudio = [this](const platform::SampleBuffer& b) { didOutputAudio(b); },
                                        .onStop = [this, number](const platform::Error& e) { didStop(number, e); }});
    std::lock_guard streams(streamLock_);
    stream_ = std::move(stream);
    running_ = target;
    streamNumber_ = number;
    stream_->startCapture();
  } catch (const std::exception& error) {
    log.error(std::string("Screen stream did not start: ") + error.what());
    // Forgotten, so that the next start with the same target tries again.
    stopHere();
    if (client) client->failed(CaptureTrack::screen, asPlatformError(error));
  }
}

void ScreenSource::stopHere() {
  std::unique_ptr<ScreenCaptureBackend::Stream> stream;
  {
    std::lock_guard streams(streamLock_);
    stream = std::move(stream_);
    running_.reset();
    streamNumber_ = 0;
  }
  {
    std::lock_guard guard(lock_);
    client_.reset();
  }
  if (!stream) return;
  try {
    stream->stopCapture();
  } catch (const std::exception& error) {
    // The source is idle either way.
    trace(std::string("screen: stopping the stream failed: ") + error.what());
  }
  stream.reset();
  std::lock_guard guard(lock_);
  latest_.reset();
  live_ = false;
  audioLive_ = false;
}

std::shared_ptr<CaptureClient> ScreenSource::client() const {
  std::lock_guard guard(lock_);
  return client_;
}

std::optional<platform::SampleBuffer> ScreenSource::latest() const {
  std::lock_guard guard(lock_);
  return latest_;
}

platform::Size ScreenSource::outputSize() const {
  std::lock_guard guard(lock_);
  return outputSize_;
}

std::optional<CaptureGeometry> ScreenSource::geometry() const {
  std::lock_guard guard(lock_);
  return geometry_;
}

void ScreenSource::didOutputScreen(const platform::SampleBuffer& buffer) {
  // Only complete frames carry new pixels; idle, blank, suspended, started and stopped ones
  // are let go.
  if (!buffer.isValid() || !buffer.imageBuffer() || buffer.frameStatus() != platform::FrameStatus::Complete) {
    if (auto to = client()) to->dropped(CaptureTrack::screen, "not a complete frame");
    return;
  }
  bool first = false;
  std::shared_ptr<CaptureClient> to;
  {
    std::lock_guard guard(lock_);
    latest_ = buffer;
    first = !live_;
    live_ = true;
    to = client_;
  }
  if (!to) return;
  if (first) to->started(CaptureTrack::screen);
  to->frame(CaptureTrack::screen, buffer);
}

void ScreenSource::didOutputAudio(const platform::SampleBuffer& buffer) {
  bool first = false;
  std::shared_ptr<CaptureClient> to;
  {
    std::lock_guard guard(lock_);
    to = client_;
    if (buffer.isValid()) {
      first = !audioLive_;
      audioLive_ = true;
    }
  }
  if (!to) return;
  if (!buffer.isValid()) {
    to->dropped(CaptureTrack::systemAudio, "an empty buffer");
    return;
  }
  if (first) to->started(CaptureTrack::systemAudio);
  to->frame(CaptureTrack::systemAudio, buffer);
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
  std::shared_ptr<CaptureClient> to;
  {
    std::lock_guard guard(lock_);
    to = std::move(client_);
  }
  if (to) to->failed(CaptureTrack::screen, platform::Error(platform::ReelhouseCode::screenStopped, error.message()));
}

}  // namespace recorder
