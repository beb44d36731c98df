// Lifetime: the one guard for work that may outlive the object that asked for it. The owner keeps
// a Lifetime as a member, bound to the executor the owner lives on, and sends such work through
// it: `async` and `asyncAfter` run a function there, `spawn` starts a task there, `bind` wraps a
// callback that someone else calls there, `bindAsync` one that someone calls on another thread
// (each call hops to the executor). Work that carries on past its owner — a file still to be
// written — and touches the owner only while it lives keeps a `watch()` and asks it. Once the
// lifetime has ended — `end()`, or its destruction — a function that has not begun does nothing,
// and a task stops at its next resumption (the await it suspended at throws `OwnerEnded`; the rest
// of its body never runs).
// The owner ends it first thing in its destructor, or declares it last among its members.
//
//   platform::Lifetime life_{loop_};
//   life_.asyncAfter(std::chrono::milliseconds(320), [this] { window_->orderOut(); });
//   life_.spawn(serve(std::move(request)));
//
// Threading: `async`, `asyncAfter`, `spawn`, `bind` and `bindAsync` may be called from any thread;
// the work runs on the lifetime's executor, where the owner ends it, so a check as the work begins
// (or as a task resumes) holds until the work returns (or suspends). A task that moves to another
// executor (`resumeOn`) touches its owner only after moving back.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/task.h"

namespace platform {

class Lifetime {
 public:
  explicit Lifetime(Executor& executor) : executor_(executor), ended_(std::make_shared<std::atomic<bool>>(false)) {}
  ~Lifetime() { end(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // A copyable view of whether the lifetime has ended; asked on the executor, its answer holds
  // until the asking work returns or suspends.
  class Watch {
   public:
    bool ended() const { return ended_->load(); }

   private:
    friend class Lifetime;
    explicit Watch(detail::EndedFlag ended) : ended_(std::move(ended)) {}
    detail::EndedFlag ended_;
  };

  void end() { ended_->store(true); }
  bool ended() const { return ended_->load(); }
  Watch watch() const { return Watch(ended_); }
  Executor& executor() const { return executor_; }

  // `f`, doing nothing once the lifetime has ended. Its arguments pass through; it returns nothing.
  template <class F>
  auto bind(F f) const {
    return [ended = detail::EndedFlag(ended_), f = std::move(f)](auto&&... args) {
      if (!ended->load()) f(std::forward<decltype(args)>(args)...);
    };
  }
  // `f` for a caller on any thread: each call runs `f` on the executor with copies of its
  // arguments, doing nothing once the lifetime has ended. The callable needs only the executor to
  // exist, not the owner nor this Lifetime, so it may be kept by something that outlives both.
  template <class F>
  auto bindAsync(F f) const {
    return [executor = &executor_, guarded = bind(std::move(f))](auto&&... args) {
      executor->async(
          [guarded, ... args = std::decay_t<decltype(args)>(std::forward<decltype(args)>(args))] { guarded(args...); });
    };
  }
  void async(std::function<void()> work) const { executor_.async(bind(std::move(work))); }
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) const {
    executor_.asyncAfter(delay, bind(std::move(work)));
  }
  template <class T>
  TaskHandle<T> spawn(Task<T> task) const {
    return detail::spawnGuarded(executor_, std::move(task), ended_);
  }

 private:
  Executor& executor_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace platform
