// Waiting in tests: poll a condition until it holds or a time-out passes (never a fixed sleep for a
// result).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testing_support {

// Polls `ready` every 10 ms for at most `seconds`; returns its last answer.
template <typename Ready>
bool waitUntil(Ready ready, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// A gate that work on another thread waits at until the test opens it.
class Gate {
 public:
  // Called by the work: waits until the gate is open.
  void pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Waits (at most `seconds`) until work has arrived at the gate.
  bool waitForArrival(double seconds = 10) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return arrived_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// Runs `work` (a destructor, say) while something it must not wait for is held, and says whether it
// returned by itself: when it has not returned within `seconds`, `release` lets the held thing go
// (from another thread) so that the test fails instead of hanging. `release` runs once either way.
template <typename Work, typename Release>
bool returnsWhileHeld(Work work, Release release, double seconds = 30) {
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
  bool waitedFor = false;
  std::thread watchdog([&] {
    {
      std::unique_lock lock(mutex);
      waitedFor = !changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return returned; });
    }
    release();
  });
  work();
  {
    std::lock_guard lock(mutex);
    returned = true;
  }
  changed.notify_all();
  watchdog.join();
  return !waitedFor;
}

}  // namespace testing_support
