// Test doubles of InputMonitor and PointerState: a test posts events and sets the pointer's
// location and cursor image by hand.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/input/input_monitor.h"
#include "platform/capture/input/pointer_state.h"

namespace platform {

// Delivers the events a test posts, on the queue given to `start`, like the real monitor.
// Threading: any thread.
class FakeInputMonitor final : public InputMonitor {
 public:
  // Set before start: the desktop's input events cannot be read.
  bool startFails = false;

  bool start(SerialQueue& queue, Handler handler) override {
    std::lock_guard lock(mutex_);
    if (startFails) return false;
    queue_ = &queue;
    handler_ = std::make_shared<Handler>(std::move(handler));
    live_ = std::make_shared<std::atomic<bool>>(true);
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    if (live_) live_->store(false);
  }
  // Hands `event` to the handler when the monitor runs; does nothing otherwise.
  void post(const InputEvent& event) {
    std::lock_guard lock(mutex_);
    if (!live_ || !live_->load()) return;
    queue_->async([live = live_, handler = handler_, event] {
      if (live->load()) (*handler)(event);
    });
  }
  // Plays the display connection going away while the monitor runs.
  void lose(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!live_ || !live_->load() || !lost_) return;
    queue_->async([live = live_, lost = lost_, reason] {
      if (live->load()) lost(reason);
    });
  }
  bool running() {
    std::lock_guard lock(mutex_);
    return live_ && live_->load();
  }

 private:
  std::mutex mutex_;
  SerialQueue* queue_ = nullptr;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<std::atomic<bool>> live_;
};

// A pointer whose location and cursor looks a test sets. Each `currentCursor` call takes the next
// look of the list; the last one stays. Threading: any thread.
class FakePointerState final : public PointerState {
 public:
  std::optional<Point> location() override {
    std::lock_guard lock(mutex_);
    return location_;
  }
  std::optional<CursorImage> currentCursor() override {
    std::lock_guard lock(mutex_);
    if (looks_.empty()) return std::nullopt;
    auto look = looks_.front();
    if (looks_.size() > 1) looks_.erase(looks_.begin());
    return look;
  }
  void setLocation(std::optional<Point> location) {
    std::lock_guard lock(mutex_);
    location_ = location;
  }
  void setCursors(std::vector<std::optional<CursorImage>> looks) {
    std::lock_guard lock(mutex_);
    looks_ = std::move(looks);
  }

 private:
  std::mutex mutex_;
  std::optional<Point> location_;
  std::vector<std::optional<CursorImage>> looks_;
};

}  // namespace platform
