// Observable<T>: a value that tells its subscribers about every change (the stand-in for a
// published property). A subscriber gets the current value at once and then every value set,
// each call posted to the executor it chose; cancelling or destroying its `Subscription` stops
// the calls, also those already posted.
//
// Threading: `get`, `set` and `subscribe` may be called from any thread; callbacks arrive on the
// subscriber's executor in the order the values were set. The executor must outlive the
// subscription.
//
//   platform::Observable<float> level{0};
//   auto sub = level.subscribe(mainLoop, [](float v) { draw(v); });
//   level.set(0.5f);
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/concurrency/executor.h"

namespace platform {

// Keeps a subscription alive; it ends when cancelled or destroyed.
using Subscription = CancelToken;

template <class T>
class Observable {
 public:
  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    std::erase_if(subscribers_, [](const Subscriber& s) { return s.cancelled->load(); });
    for (auto& s : subscribers_) deliver(s, value_);
  }

  [[nodiscard]] Subscription subscribe(Executor& executor, std::function<void(const T&)> onChange) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    Subscriber s{&executor, std::make_shared<std::function<void(const T&)>>(std::move(onChange)), cancelled};
    std::lock_guard lock(mutex_);
    deliver(s, value_);
    subscribers_.push_back(std::move(s));
    return Subscription(cancelled);
  }

 private:
  struct Subscriber {
    Executor* executor;
    std::shared_ptr<std::function<void(const T&)>> onChange;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  // Posting under the lock keeps each subscriber's calls in the order of the `set`s.
  static void deliver(const Subscriber& s, const T& value) {
    s.executor->async([onChange = s.onChange, cancelled = s.cancelled, value] {
      if (!cancelled->load()) (*onChange)(value);
    });
  }

  mutable std::mutex mutex_;
  T value_;
  std::vector<Subscriber> subscribers_;
};

}  // namespace platform
