// MainLoop: the main actor's run loop on the main thread — posted work, delayed work, repeating
// timers and file-descriptor watches, with run/quit. All recorder state lives on it. Delays and
// timers are measured on an injected `Clock`, so tests can drive them with a `ManualClock` and
// pump the loop with `runUntilIdle`.
//
// Threading: `async`, `asyncAfter`, `scheduleTimer`, `watch` and `quit` may be called from any
// thread; everything they submit runs on the thread that runs the loop. `run`, `runUntil` and
// `runUntilIdle` are called on that thread only. The loop must outlive the work submitted to it;
// work still pending when it is destroyed is dropped.
//
//   platform::MainLoop loop;
//   loop.async([&] { ...; loop.quit(); });
//   loop.run();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/core/time/clock.h"
#include "platform/core/concurrency/executor.h"

namespace platform {

// Keeps a file-descriptor watch alive; the watch ends when cancelled or destroyed.
using FdWatch = CancelToken;

// Another loop's event sources served by this one (a toolkit's loop): before each wait the loop
// asks it for descriptors and the longest wait it allows, and after the wait hands back what
// became ready. Main thread only.
class PollSource {
 public:
  struct Descriptor {
    int fd;
    short events;   // poll(2) events
    short revents;  // filled in after the wait
  };
  virtual ~PollSource() = default;
  // Appends the descriptors to watch; returns the longest wait in nanoseconds (negative: any).
  virtual int64_t prepare(std::vector<Descriptor>& descriptors) = 0;
  // Runs what is due; `descriptors` are the ones `prepare` appended, with their results.
  virtual void dispatch(std::span<Descriptor> descriptors) = 0;
};

class MainLoop final : public Executor {
 public:
  // Poll events a watch asks for and receives.
  enum Event : unsigned { Readable = 1, Writable = 2, Hangup = 4 };

  explicit MainLoop(const Clock& clock = MonotonicClock::shared());
  ~MainLoop() override;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process's main loop: the most recently created loop that still exists, or null.
  static MainLoop* current();

  void async(std::function<void()> work) override;
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
  bool isCurrent() const override;

  // Calls `onEvent` with the events that occurred whenever `fd` is ready for one of `events`
  // (level-triggered). The descriptor stays owned by the caller.
  [[nodiscard]] FdWatch watch(int fd, unsigned events, std::function<void(unsigned events)> onEvent);

  // Serves `source` on every turn until it is replaced or cleared (null). Main thread only.
  void setPollSource(PollSource* source);

  // Runs until `quit()` is called.
  void run();
  // Stops `run` (or `runUntil`) after the work it is running. Any thread.
  void quit();
  // Runs until `condition` holds (checked after each piece of work) or `timeout` has passed on
  // the machine's monotonic clock; returns whether the condition held.
  bool runUntil(const std::function<bool()>& condition, std::chrono::nanoseconds timeout);
  // Runs everything that is due now — posted work, expired delays and timers, ready descriptors —
  // without waiting, until nothing more is due.
  void runUntilIdle();

 private:
  struct Delayed {
    int64_t dueNs;
    uint64_t seq;
    std::function<void()> work;
  };
  struct Watch {
    int fd;
    unsigned events;
    std::function<void(unsigned)> onEvent;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  // One turn: runs due work, then polls the descriptors for at most `maxWaitNs` (0: no wait).
  // Returns whether anything ran.
  bool turn(int64_t maxWaitNs);
  void wake();

  const Clock& clock_;
  int wakeFd_ = -1;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> ready_;
  std::vector<Delayed> delayed_;  // a min-heap on (due, seq)
  std::vector<std::shared_ptr<Watch>> watches_;
  uint64_t seq_ = 0;
  bool quitting_ = false;
  MainLoop* previous_ = nullptr;
  PollSource* pollSource_ = nullptr;  // main thread only
};

}  // namespace platform
