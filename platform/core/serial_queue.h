// SerialQueue: a named thread with a FIFO of tasks, the stand-in for a serial dispatch queue.
// Tasks run one at a time in the order they were submitted; delayed tasks and timers run when
// their time on the monotonic clock has come.
//
// Threading: every method may be called from any thread. `sync` must never be called from the
// queue's own thread (it would wait for itself); that is a programmer error and asserts.
// Destroying the queue runs the tasks already due, drops delayed ones and joins the thread.
//
//   platform::SerialQueue queue("reelhouse.cursor");
//   queue.async([] { ... });
//   auto timer = queue.scheduleTimer(std::chrono::milliseconds(250), [] { ... });
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

// A repeating timer on a queue; it stops when cancelled or destroyed.
class QueueTimer {
 public:
  QueueTimer() = default;
  explicit QueueTimer(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  QueueTimer(QueueTimer&&) = default;
  QueueTimer& operator=(QueueTimer&& other) noexcept {
    cancel();
    cancelled_ = std::move(other.cancelled_);
    return *this;
  }
  ~QueueTimer() { cancel(); }
  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }
  bool isActive() const { return cancelled_ && !cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class SerialQueue {
 public:
  using Task = std::function<void()>;

  explicit SerialQueue(std::string label, QualityOfService qos = QualityOfService::Default);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  QualityOfService qos() const { return qos_; }

  void async(Task task);
  void asyncAfter(std::chrono::nanoseconds delay, Task task);
  // Runs `task` on the queue and waits for it. Never call it on the queue itself.
  void sync(const Task& task);
  // Runs `task` every `interval`, first after one interval, until the timer is cancelled.
  [[nodiscard]] QueueTimer scheduleTimer(std::chrono::nanoseconds interval, Task task);
  // True when called from a task running on this queue.
  bool isCurrent() const;
  // The queue whose task is running on the calling thread, or null.
  static SerialQueue* current();

 private:
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    uint64_t seq;
    Task task;
  };
  void run();

  std::string label_;
  QualityOfService qos_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  std::vector<Delayed> delayed_;  // a min-heap on (due, seq)
  uint64_t seq_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
