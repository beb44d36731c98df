// Lifetime: the one guard for work that may outlive the object that asked for it. The owner keeps
// a Lifetime as a member, bound to the executor the owner lives on, and sends such work through
// it: `async` and `asyncAfter` run a function there, `spawn` starts a task there, `bind` wraps a
// callback that someone else calls there. Once the lifetime has ended — `end()`, or its
// destruction — a function that has not begun does nothing, and a task stops at its next
// resumption (the await it suspended at throws `OwnerEnded`; the rest of its body never runs).
// The owner ends it first thing in its destructor, or declares it last among its members.
//
//   platform::Lifetime life_{loop_};
//   life_.asyncAfter(std::chrono::milliseconds(320), [this] { window_->orderOut(); });
//   life_.spawn(serve(std::move(request)));
//
// Threading: `async`, `asyncAfter`, `spawn` and `bind` may be called from any thread; the work
// runs on the lifetime's executor, where the owner ends it, so a check as the work begins (or as a
// task resumes) holds until the work returns (or suspends). A task that moves to another executor
// (`resumeOn`) touches its owner only after moving back.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

  void end() { ended_->store(true); }
  bool ended() const { return ended_->load(); }
  Executor& executor() const { return executor_; }

  // `f`, doing nothing once the lifetime has ended. Its arguments pass through; it returns nothing.
  template <class F>
  auto bind(F f) const {
    return [ended = detail::EndedFlag(ended_), f = std::move(f)](auto&&... args) mutable {
      if (!ended->load()) f(std::forward<decltype(args)>(args)...);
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
