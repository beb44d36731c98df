// Asynchronous functions as C++20 coroutines.
//
// `Task<T>` is the return type of an asynchronous function. It starts when awaited (inheriting
// the awaiting task's executor) or when handed to `spawn`, which runs it on an executor (the main
// loop or a serial queue) and gives a `TaskHandle` whose value any number of tasks may await.
// A task always resumes on its own executor: work that finishes elsewhere posts the resumption
// back. Exceptions thrown inside a task reach whoever awaits it.
//
// Helpers: `currentExecutor()`, `resumeOn(executor)` (move the rest of the task to another
// executor), `callOn(executor, f)` (run a plain function there and await its value) and
// `sleepFor(duration)`; races and joins are in task_combinators.h.
//
// Threading: a task runs only on its executor. A `TaskHandle` may be awaited from any executor.
// Executors must outlive the tasks that run on them; a task whose executor drops its work is
// never resumed. A task that may outlive its owner is spawned through the owner's `Lifetime`
// (lifetime.h): once that has ended the task stops at its next resumption.
//
//   platform::Task<int> answer() { co_await platform::sleepFor(10ms); co_return 42; }
//   platform::Task<> caller() { int v = co_await answer(); }
//   platform::spawn(loop, caller());
#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/concurrency/executor.h"

namespace platform {

template <class T = void>
class Task;

// Thrown inside a task, at the await where it resumes, once the `Lifetime` it was spawned
// through has ended: the rest of the task does not run, its locals are destroyed and whoever
// awaits it sees this.
class OwnerEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "the owner of this task has ended"; }
};

namespace detail {

// The flag of the `Lifetime` a task was spawned through; set when that lifetime ends.
using EndedFlag = std::shared_ptr<const std::atomic<bool>>;

// Posts the resumption of `h` to `executor`.
inline void resumeLater(Executor* executor, std::coroutine_handle<> h) {
  executor->async([h] { h.resume(); });
}

struct PromiseBase {
  Executor* executor = nullptr;              // where this task runs
  std::coroutine_handle<> continuation;      // the awaiting task, if any
  Executor* continuationExecutor = nullptr;  // where the awaiting task runs
  EndedFlag ended;                           // the owner's lifetime, for a guarded task
  std::exception_ptr error;

  // At a resumption: a guarded task whose owner has gone goes no further.
  void resumingCheck() const {
    if (ended && ended->load()) throw OwnerEnded();
  }

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (!p.continuation) return std::noop_coroutine();
      // The task may have moved to another executor (resumeOn): hand the awaiting task back
      // to its own.
      if (p.continuationExecutor && p.continuationExecutor != p.executor) {
        resumeLater(p.continuationExecutor, p.continuation);
        return std::noop_coroutine();
      }
      return p.continuation;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

// The outcome of a spawned task, shared by its handle and every waiter.
template <class T>
class SharedState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  void fulfil(Stored v) { complete(std::move(v), nullptr); }
  void fail(std::exception_ptr e) { complete(std::nullopt, std::move(e)); }
  bool isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Awaits the outcome; the waiter resumes on its own executor.
  struct Waiter {
    std::shared_ptr<SharedState> state;
    const PromiseBase* waiting = nullptr;
    bool await_ready() { return state->isDone(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      waiting = &h.promise();
      // Once the waiter is listed, another thread may resume it and free this awaiter and the
      // state before the lock is released here: a reference of its own keeps the state alive.
      const std::shared_ptr<SharedState> keep = state;
      std::lock_guard lock(keep->mutex_);
      if (keep->done_) return false;
      keep->waiters_.emplace_back(h.promise().executor, h);
      return true;
    }
    T await_resume() {
      if (waiting) waiting->resumingCheck();
      std::lock_guard lock(state->mutex_);
      if (state->error_) std::rethrow_exception(state->error_);
      if constexpr (!std::is_void_v<T>) return *state->value_;
    }
  };

 private:
  void complete(std::optional<Stored> v, std::exception_ptr e) {
    std::vector<std::pair<Executor*, std::coroutine_handle<>>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      value_ = std::move(v);
      error_ = std::move(e);
      waiters.swap(waiters_);
    }
    for (auto& [executor, h] : waiters) resumeLater(executor, h);
  }

  mutable std::mutex mutex_;
  bool done_ = false;
  std::optional<Stored> value_;
  std::exception_ptr error_;
  std::vector<std::pair<Executor*, std::coroutine_handle<>>> waiters_;
};

// A coroutine that runs by itself and frees itself at its end.
struct Detached {
  struct promise_type : PromiseBase {
    Detached get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

// Starts an awaited task inline; it inherits the awaiting task's executor.
template <class T>
struct TaskAwaiter {
  std::coroutine_handle<Promise<T>> h;
  bool await_ready() noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h.promise().continuation = parent;
    h.promise().continuationExecutor = parent.promise().executor;
    h.promise().executor = parent.promise().executor;
    h.promise().ended = parent.promise().ended;
    return h;
  }
  T await_resume() { return h.promise().take(); }
};

struct CurrentExecutorAwaiter {
  Executor* executor = nullptr;
  bool await_ready() noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    executor = h.promise().executor;
    return false;
  }
  Executor& await_resume() noexcept { return *executor; }
};

struct CurrentEndedAwaiter {
  EndedFlag ended;
  bool await_ready() noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    ended = h.promise().ended;
    return false;
  }
  EndedFlag await_resume() noexcept { return std::move(ended); }
};

struct ResumeOnAwaiter {
  Executor* target;
  const PromiseBase* waiting = nullptr;
  bool await_ready() noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    waiting = &h.promise();
    h.promise().executor = target;
    resumeLater(target, h);
  }
  void await_resume() const { waiting->resumingCheck(); }
};

struct SleepAwaiter {
  std::chrono::nanoseconds duration;
  const PromiseBase* waiting = nullptr;
  bool await_ready() noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    waiting = &h.promise();
    h.promise().executor->asyncAfter(duration, [h] { h.resume(); });
  }
  void await_resume() const { waiting->resumingCheck(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using value_type = T;
  using promise_type = detail::Promise<T>;

  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  // Leaves the task empty: GCC 12 may run the destructor of a co_await operand twice (its
  // coroutine bug 99576), and a second run must not destroy the frame again.
  ~Task() {
    if (auto h = std::exchange(h_, {})) h.destroy();
  }

  auto operator co_await() && noexcept { return detail::TaskAwaiter<T>{h_}; }

 private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> detail::Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// A running task's outcome. Copyable; every copy may await it, any number of times.
template <class T = void>
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}
  TaskHandle(const TaskHandle&) = default;
  TaskHandle& operator=(const TaskHandle&) = default;
  // Releases the state once, also when GCC 12 runs the destructor of a temporary twice (see ~Task).
  ~TaskHandle() { state_.reset(); }
  // The task's value (or its exception), once it has ended.
  Task<T> value() const { return wait(state_); }
  bool isDone() const { return state_->isDone(); }

 private:
  static Task<T> wait(std::shared_ptr<detail::SharedState<T>> state) {
    // A named awaiter, for the same GCC 12 fault as in ~Task: a temporary one released the
    // state twice.
    typename detail::SharedState<T>::Waiter waiter{std::move(state)};
    co_return co_await waiter;
  }
  std::shared_ptr<detail::SharedState<T>> state_;
};

namespace detail {
template <class T>
Detached drive(Task<T> task, std::shared_ptr<SharedState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->fulfil(true);
    } else {
      // Named, not a call's argument: see ~Task.
      auto value = co_await std::move(task);
      state->fulfil(std::move(value));
    }
  } catch (...) {
    state->fail(std::current_exception());
  }
}
}  // namespace detail

namespace detail {
// `spawn`, for a task guarded by `ended` (none: unguarded).
template <class T>
TaskHandle<T> spawnGuarded(Executor& executor, Task<T> task, EndedFlag ended) {
  auto state = std::make_shared<SharedState<T>>();
  Detached d = drive(std::move(task), state);
  d.handle.promise().executor = &executor;
  d.handle.promise().ended = std::move(ended);
  resumeLater(&executor, d.handle);
  return TaskHandle<T>(std::move(state));
}

// `co_await currentEnded()`: the awaiting task's guard, for the tasks it starts on its behalf.
inline CurrentEndedAwaiter currentEnded() { return {}; }

// Runs `f` and settles `state` with its value or its exception.
template <class T, class F>
void settle(SharedState<T>& state, F& f) {
  try {
    if constexpr (std::is_void_v<T>) {
      f();
      state.fulfil(true);
    } else {
      state.fulfil(f());
    }
  } catch (...) {
    state.fail(std::current_exception());
  }
}
}  // namespace detail

// Starts `task` on `executor` (it first runs after the caller's current work) and returns its
// handle; dropping the handle does not stop the task.
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task) {
  return detail::spawnGuarded(executor, std::move(task), nullptr);
}

// Runs the plain function `f` on `executor` and returns a handle to its value (or exception).
// Unlike a task moved there with resumeOn, no coroutine runs on `executor`: a task that awaits
// the handle stays on its own executor and is resumed there once the value is in.
//
//   bool allowed = co_await platform::callOn(queue, [] { return askTheServer(); }).value();
template <class F>
TaskHandle<std::invoke_result_t<F&>> callOn(Executor& executor, F f) {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<detail::SharedState<T>>();
  executor.async([state, f = std::move(f)]() mutable { detail::settle(*state, f); });
  return TaskHandle<T>(std::move(state));
}

// `co_await currentExecutor()`: the executor the awaiting task runs on.
inline detail::CurrentExecutorAwaiter currentExecutor() { return {}; }

// `co_await resumeOn(queue)`: the rest of the awaiting task runs on `executor`.
inline detail::ResumeOnAwaiter resumeOn(Executor& executor) { return {&executor}; }

// `co_await sleepFor(d)`: resumes the awaiting task after `d` on its executor's clock.
inline detail::SleepAwaiter sleepFor(std::chrono::nanoseconds duration) { return {duration}; }

}  // namespace platform
