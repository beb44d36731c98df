#include "platform/capture/x11/screen_stream.h"

#include <time.h>

#include <algorithm>
#include <cerrno>


#include "platform/capture/capture_delivery.h"
#include "platform/capture/x11/screen_grab.h"

namespace platform {

// What the grab thread shares with the stream. The delivery hands frames and the stop report
// to the queue and drops them once closed; `waiting` counts the frames still on the queue.
struct X11ScreenStream::Shared {
  Shared(SerialQueue& queue, FrameHandler onFrame, StopHandler onStop)
      : delivery(queue,
                 [waiting = waiting, onFrame = std::move(onFrame)](const SampleBuffer& frame) {
                   (*waiting)--;
                   if (onFrame) onFrame(frame);
                 },
                 std::move(onStop)) {}
  std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);
  CaptureDelivery delivery;
  std::atomic<bool> stopped{false};
  std::atomic<int64_t> delivered{0};
  std::atomic<int64_t> droppedQueueFull{0};
  std::atomic<int64_t> droppedLate{0};
  std::unique_ptr<ScreenGrabber> grabber;
};

X11ScreenStream::X11ScreenStream(Config config, SerialQueue& queue, FrameHandler onFrame, StopHandler onStop, const Clock& clock)
    : config_(std::move(config)), clock_(clock), shared_(std::make_shared<Shared>(queue, std::move(onFrame), std::move(onStop))) {}

X11ScreenStream::~X11ScreenStream() { stop(); }

void X11ScreenStream::start() {
  if (thread_.joinable() || shared_->stopped) return;
  auto grabber = std::make_unique<ScreenGrabber>(config_.source, config_.width, config_.height,
                                                 config_.displayName.empty() ? nullptr : config_.displayName.c_str());
  grabber->grab();
  shared_->grabber = std::move(grabber);
  thread_ = std::thread([this] { run(); });
}

void X11ScreenStream::stop() {
  shared_->stopped = true;
  if (thread_.joinable()) thread_.join();
  shared_->delivery.close();
}

X11ScreenStream::Stats X11ScreenStream::stats() const {
  return {shared_->delivered.load(), shared_->droppedQueueFull.load(), shared_->droppedLate.load()};
}

void X11ScreenStream::run() {
  const int64_t intervalNs = 1'000'000'000LL / std::max(1, config_.framesPerSecond);
  const MediaTime duration(1, std::max(1, config_.framesPerSecond));
  std::shared_ptr<Shared> shared = shared_;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  auto advance = [&] {
    next.tv_nsec += intervalNs;
    while (next.tv_nsec >= 1'000'000'000L) {
      next.tv_nsec -= 1'000'000'000L;
      next.tv_sec += 1;
    }
  };
  CaptureDrops skipped;  // since the last frame handed on; it travels with the next one
  while (!shared->stopped) {
    if (shared->waiting->load() >= config_.queueDepth) {
      shared->droppedQueueFull++;
      skipped.queueFull++;
    } else {
      const MediaTime pts = clock_.now();
      PixelBufferRef pixels;
      try {
        pixels = shared->grabber->grab();
      } catch (const Error& error) {
        shared->delivery.postError(error);
        return;
      }
      (*shared->waiting)++;
      shared->delivered++;
      shared->delivery.post(
          SampleBuffer::video(std::move(pixels), pts, duration, FrameStatus::Complete).withCaptureDrops(skipped));
      skipped = {};
    }
    advance();
    // A grab that overran its slot (a slow server) restarts the schedule from now instead of
    // firing a burst of late frames; the slots it overran are frames lost.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t behind = (static_cast<int64_t>(now.tv_sec) - next.tv_sec) * 1'000'000'000LL + (now.tv_nsec - next.tv_nsec);
    if (behind > 0) {
      const int64_t lost = behind / intervalNs;
      shared->droppedLate += lost;
      skipped.late += lost;
      next = now;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
}

}  // namespace platform
