// CancelToken: keeps something that delivers work — a repeating timer, a file-descriptor watch, a
// subscription — alive; it ends when the token is cancelled, destroyed or assigned over. The
// deliverer checks the shared flag before each delivery.
//
// Threading: cancel may be called from any thread; one token is used by one owner at a time.
#pragma once

#include <atomic>
#include <memory>

namespace platform {

class CancelToken {
 public:
  CancelToken() = default;
  explicit CancelToken(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  CancelToken(CancelToken&&) = default;
  CancelToken& operator=(CancelToken&& other) noexcept {
    if (this != &other) {
      cancel();
      cancelled_ = std::move(other.cancelled_);
    }
    return *this;
  }
  ~CancelToken() { cancel(); }
  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }
  bool isActive() const { return cancelled_ && !cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace platform
