#include "platform/capture/x11/screen_stream.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "platform/capture/capture_delivery.h"
#include "platform/capture/x11/screen_grab.h"

namespace platform {

// What the grab thread shares with the stream. The delivery hands frames and the stop report
// to the queue and drops them once closed; `waiting` counts the frames still on the queue.
struct X11ScreenStream::Shared {
  Shared(SerialQueue& queue, FrameHandler onFrame, StopHandler onStop)
      : delivery(
            queue,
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

X11ScreenStream::X11ScreenStream(Config config, SerialQueue& queue, FrameHandler onFrame, StopHandler onStop,
                                 const Clock& clock)
    : config_(std::move(config)),
      clock_(clock),
      shared_(std::make_shared<Shared>(queue, std::move(onFrame), std::move(onStop))) {}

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
  auto monotonicNow = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
  };
  int64_t next = monotonicNow();       // when the next slot is due
  std::optional<MediaTime> firstSlot;  // the slot grid's origin: when the first grab was made
  int64_t slot = 0;                    // the grid slot of the previous grab or skip
  CaptureDrops lost;                   // since the last frame handed on; it travels with the next one
  while (!shared->stopped) {
    const MediaTime at = clock_.now();
    // Every grab or skip takes the slot of the grid nearest to its time, and at least the one
    // after the previous; the slots between the two passed without a grab (a slow grab, a
    // wake-up that came late) and are frames lost. Counted on one grid from the first grab, the
    // halves of slots that gaps leave over do not add up: frames handed on, skipped and late
    // are together the slots the stream has run for.
    if (!firstSlot) {
      firstSlot = at;
    } else {
      const int64_t nearest = std::llround(static_cast<double>((at - *firstSlot).nanoseconds()) / intervalNs);
      const int64_t taken = std::max(nearest, slot + 1);
      if (taken > slot + 1) {
        shared->droppedLate += taken - slot - 1;
        lost.late += taken - slot - 1;
      }
      slot = taken;
    }
    if (shared->waiting->load() >= config_.queueDepth) {
      shared->droppedQueueFull++;
      lost.queueFull++;
    } else {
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
          SampleBuffer::video(std::move(pixels), at, duration, FrameStatus::Complete).withCaptureDrops(lost));
      lost = {.since = at};
    }
    // A grab that overran its slot restarts the schedule from now instead of firing a burst of
    // late frames; so does a wake-up that came more than half a slot late.
    next += intervalNs;
    if (const int64_t now = monotonicNow(); now > next) next = now;
    const timespec due{static_cast<time_t>(next / 1'000'000'000LL), static_cast<long>(next % 1'000'000'000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    if (const int64_t woke = monotonicNow(); woke - next > intervalNs / 2) next = woke;
  }
}

}  // namespace platform
