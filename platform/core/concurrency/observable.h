// Observable<T>: a value that tells its subscribers about every change (the stand-in for a
// published property). A subscriber gets the current value at once and then every value set,
// each call posted to the executor it chose; cancelling or destroying its `Subscription` stops
// the calls, also those already posted. `Listeners` (below) is its counterpart for events that
// keep no value: each is heard at once by every listener.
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

// Listeners: the listeners of one kind of event. Each event is delivered at once, on the thread
// that sends it, to every listener subscribed when it was sent, in the order they subscribed. A
// listener may subscribe or cancel listeners (itself too) while it hears an event: one cancelled
// before its turn does not hear it, one subscribed during the delivery hears only later events.
//
// Threading: one thread (the owner's, e.g. the main loop) subscribes and sends; a `Subscription`
// may be cancelled from any thread, and a listener whose subscription is cancelled on another
// thread may still hear an event that is being delivered then.
//
//   platform::Listeners<void(const std::string&)> failed;
//   platform::Subscription sub = failed.subscribe([](const std::string& why) { show(why); });
//   failed("disk full");
template <class Signature>
class Listeners;

template <class... Args>
class Listeners<void(Args...)> {
 public:
  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  [[nodiscard]] Subscription subscribe(std::function<void(Args...)> listener) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    forgetCancelled();
    listeners_.push_back({std::make_shared<std::function<void(Args...)>>(std::move(listener)), cancelled});
    return Subscription(cancelled);
  }

  void operator()(const Args&... args) {
    forgetCancelled();
    // The listeners of this event: the list may change while they hear it.
    const std::vector<Listener> hearing = listeners_;
    for (const Listener& l : hearing)
      if (!l.cancelled->load()) (*l.call)(args...);
  }

 private:
  struct Listener {
    std::shared_ptr<std::function<void(Args...)>> call;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  void forgetCancelled() {
    std::erase_if(listeners_, [](const Listener& l) { return l.cancelled->load(); });
  }

  std::vector<Listener> listeners_;
};

}  // namespace platform
