// CaptureDelivery: hands a capture back-end's buffers and errors over to its owner's queue and
// lets the back-end's stop() promise that no handler runs once it has returned.
//
// Threading: post() and postError() from the back-end's own thread; close() from the owner's
// side (it waits for a handler running on the queue unless called on that queue).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/core/error.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform {

class CaptureDelivery {
 public:
  using BufferHandler = std::function<void(const SampleBuffer&)>;
  using ErrorHandler = std::function<void(const Error&)>;

  CaptureDelivery(SerialQueue& queue, BufferHandler onBuffer, ErrorHandler onError)
      : queue_(queue), state_(std::make_shared<State>(std::move(onBuffer), std::move(onError))) {}
  ~CaptureDelivery() { close(); }
  CaptureDelivery(const CaptureDelivery&) = delete;
  CaptureDelivery& operator=(const CaptureDelivery&) = delete;

  void post(SampleBuffer buffer) {
    queue_.async([state = state_, buffer = std::move(buffer)] {
      if (state->open.load() && state->onBuffer) state->onBuffer(buffer);
    });
  }
  // Only the first error is handed on.
  void postError(Error error) {
    if (state_->errorPosted.exchange(true)) return;
    queue_.async([state = state_, error = std::move(error)] {
      if (state->open.load() && state->onError) state->onError(error);
    });
  }
  void close() {
    if (!state_->open.exchange(false)) return;
    if (!queue_.isCurrent()) queue_.sync([] {});  // a handler may be running right now
  }

 private:
  struct State {
    State(BufferHandler b, ErrorHandler e) : onBuffer(std::move(b)), onError(std::move(e)) {}
    BufferHandler onBuffer;
    ErrorHandler onError;
    std::atomic<bool> open{true};
    std::atomic<bool> errorPosted{false};
  };
  SerialQueue& queue_;
  std::shared_ptr<State> state_;
};

}  // namespace platform
