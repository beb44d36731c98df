// CallbackSlot: a callback that its owner may replace while another thread calls it. Calling an
// empty slot does nothing; a call runs the callback that was set when the call began, outside the
// slot's lock, so a callback may replace its own slot.
//
//   platform::CallbackSlot<void(const SampleBuffer&)> onFrame;
//   onFrame = [](const SampleBuffer& b) { ... };   // owner, any thread
//   onFrame(buffer);                                // delivery queue
//
// Threading: any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace platform {

template <class Signature>
class CallbackSlot;

template <class... Args>
class CallbackSlot<void(Args...)> {
 public:
  using Function = std::function<void(Args...)>;

  CallbackSlot() = default;
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;

  CallbackSlot& operator=(Function function) {
    std::lock_guard guard(mutex_);
    function_ = std::move(function);
    return *this;
  }

  // The callback in place now (empty when none is).
  Function get() const {
    std::lock_guard guard(mutex_);
    return function_;
  }

  explicit operator bool() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(function_);
  }

  template <class... CallArgs>
  void operator()(CallArgs&&... args) const {
    if (Function f = get()) f(std::forward<CallArgs>(args)...);
  }

 private:
  mutable std::mutex mutex_;
  Function function_;
};

}  // namespace platform
