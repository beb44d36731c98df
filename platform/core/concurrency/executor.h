// Executor: the common face of the places work can be sent to — the main loop and serial queues.
// Coroutine tasks resume on an executor, observable values deliver to one, and repeating timers
// are built once here on top of `asyncAfter`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/core/concurrency/cancel_token.h"

namespace platform {

// A repeating timer; it stops when cancelled or destroyed.
using QueueTimer = CancelToken;

// Checks a threading contract (where a call may or may not run), in every build: a broken one is
// a programming error that would deadlock or corrupt state, so the call goes no further and
// throws platform::Error(ThreadingCode::contractBroken, "threading contract broken: " + `what`)
// to its caller (escaping a queue's task, it ends the program).
[[noreturn]] void threadingContractBroken(const char* what);
inline void requireThreading(bool holds, const char* what) {
  if (!holds) threadingContractBroken(what);
}

// Something that runs submitted work one piece at a time, in order, on its own thread.
// Threading: `async`, `asyncAfter` and `scheduleTimer` may be called from any thread; the work
// runs on the executor's thread. An executor must outlive the work submitted to it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void async(std::function<void()> work) = 0;
  virtual void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
  // True when called from work running on this executor.
  virtual bool isCurrent() const = 0;
  // Runs `work` every `interval`, first after one interval, until the timer is cancelled.
  [[nodiscard]] QueueTimer scheduleTimer(std::chrono::nanoseconds interval, std::function<void()> work);
};

}  // namespace platform
