#include "platform/core/concurrency/executor.h"

#include <string>

#include "platform/core/error.h"

namespace platform {

namespace {
struct TimerState {
  std::chrono::nanoseconds interval;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::function<void()> work;
};

// Each tick schedules the next one; a cancelled timer stops rescheduling and its state is freed
// with the last pending tick.
void scheduleTick(Executor* executor, std::shared_ptr<TimerState> state) {
  auto interval = state->interval;
  executor->asyncAfter(interval, [executor, state] {
    if (state->cancelled->load()) return;
    state->work();
    if (!state->cancelled->load()) scheduleTick(executor, state);
  });
}
}  // namespace

void threadingContractBroken(const char* what) {
  throw Error(ThreadingCode::contractBroken, std::string("threading contract broken: ") + what);
}

QueueTimer Executor::scheduleTimer(std::chrono::nanoseconds interval, std::function<void()> work) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  scheduleTick(this, std::make_shared<TimerState>(TimerState{interval, cancelled, std::move(work)}));
  return QueueTimer(cancelled);
}

}  // namespace platform
