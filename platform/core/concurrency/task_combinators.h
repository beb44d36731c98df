// Races and joins of coroutine tasks: `firstOf(timeout, operation)` gives the operation's value,
// or nothing once the time-out has passed; `whenAll(tasks)` waits for every task.
//
// Threading: both run their tasks on the caller's executor and resume the caller there.
//
//   std::optional<Words> words = co_await platform::firstOf(3.0, [h] { return h.value(); });
#pragma once

#include "platform/core/concurrency/once.h"
#include "platform/core/concurrency/task.h"

namespace platform {

namespace detail {
// The time-out of a race: it rings after its time, or as soon as the race is decided, whichever
// comes first, so that a decided race leaves no task suspended behind it (one left on an executor
// that is dropped would never be freed).
class RaceAlarm {
 public:
  explicit RaceAlarm(std::chrono::nanoseconds timeout) : timeout_(timeout) {}

  // Ends the time-out's wait early; the waiting task resumes on its executor.
  void decided() {
    std::unique_lock lock(lock_);
    rung_ = true;
    if (auto h = std::exchange(waiting_, nullptr)) {
      lock.unlock();
      resumeLater(executor_, h);
    }
  }

  struct Awaiter {
    std::shared_ptr<RaceAlarm> alarm;
    bool await_ready() noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      std::lock_guard lock(alarm->lock_);
      if (alarm->rung_) return false;
      alarm->waiting_ = h;
      alarm->executor_ = h.promise().executor;
      alarm->executor_->asyncAfter(alarm->timeout_, [alarm = alarm] { alarm->ring(); });
      return true;
    }
    void await_resume() noexcept {}
  };

 private:
  // The time is up: runs on the waiting task's executor.
  void ring() {
    std::unique_lock lock(lock_);
    rung_ = true;
    if (auto h = std::exchange(waiting_, nullptr)) {
      lock.unlock();
      h.resume();
    }
  }

  const std::chrono::nanoseconds timeout_;
  std::mutex lock_;
  bool rung_ = false;
  std::coroutine_handle<> waiting_;
  Executor* executor_ = nullptr;
};

template <class T, class F>
Task<> raceOperation(F operation, std::shared_ptr<Once> once, std::shared_ptr<SharedState<std::optional<T>>> result,
                     std::shared_ptr<RaceAlarm> alarm) {
  try {
    T value = co_await operation();
    if (once->pass()) {
      result->fulfil(std::optional<T>(std::move(value)));
      alarm->decided();
    }
  } catch (...) {
    if (once->pass()) {
      result->fail(std::current_exception());
      alarm->decided();
    }
  }
}

template <class T>
Task<> raceTimer(std::shared_ptr<RaceAlarm> alarm, std::shared_ptr<Once> once,
                 std::shared_ptr<SharedState<std::optional<T>>> result) {
  // Named, not a temporary (GCC 12 destroys a temporary awaiter twice).
  RaceAlarm::Awaiter rung{alarm};
  co_await rung;
  if (once->pass()) result->fulfil(std::nullopt);
}
}  // namespace detail

// Races `operation()` (a callable returning a Task<T>) against a time-out of `timeoutSeconds`:
// the operation's value when it ends first, nothing when the time-out ends first. Exactly one of
// the two resumes the caller. An operation that loses is not cancelled: it runs on and its value is
// dropped; a time-out that loses ends at once. An exception of the operation, when it ends first,
// reaches the caller.
template <class F>
auto firstOf(double timeoutSeconds, F operation) -> Task<std::optional<typename std::invoke_result_t<F&>::value_type>> {
  using T = typename std::invoke_result_t<F&>::value_type;
  Executor& executor = co_await currentExecutor();
  auto once = std::make_shared<Once>();
  auto result = std::make_shared<detail::SharedState<std::optional<T>>>();
  // Whole nanoseconds, truncated; a negative time-out counts as none.
  const auto timeout = std::chrono::nanoseconds(timeoutSeconds > 0 ? static_cast<int64_t>(timeoutSeconds * 1e9) : 0);
  auto alarm = std::make_shared<detail::RaceAlarm>(timeout);
  // The operation works for the caller's owner, and stops with it.
  detail::EndedFlag ended = co_await detail::currentEnded();
  detail::spawnGuarded(executor, detail::raceOperation<T>(std::move(operation), once, result, alarm), ended);
  spawn(executor, detail::raceTimer<T>(alarm, once, result));
  // Named, not temporaries of `co_return co_await` (which GCC 12 destroys twice).
  Task<std::optional<T>> outcome = TaskHandle<std::optional<T>>(result).value();
  std::optional<T> value = co_await std::move(outcome);
  co_return value;
}

// Runs every task concurrently on the caller's executor and waits until all have ended. Gives
// their values in the order of `tasks`; when any failed, the first failure (in that order) is
// thrown after all have ended.
template <class T>
auto whenAll(std::vector<Task<T>> tasks) -> Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> {
  Executor& executor = co_await currentExecutor();
  detail::EndedFlag ended = co_await detail::currentEnded();
  std::vector<TaskHandle<T>> handles;
  for (auto& t : tasks) handles.push_back(detail::spawnGuarded(executor, std::move(t), ended));
  std::exception_ptr firstError;
  if constexpr (std::is_void_v<T>) {
    for (auto& h : handles) {
      try {
        co_await h.value();
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
    }
    if (firstError) std::rethrow_exception(firstError);
  } else {
    std::vector<T> values;
    for (auto& h : handles) {
      try {
        values.push_back(co_await h.value());
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
    }
    if (firstError) std::rethrow_exception(firstError);
    co_return values;
  }
}

}  // namespace platform
