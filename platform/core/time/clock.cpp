#include "platform/core/time/clock.h"

#include <time.h>

namespace platform {

int64_t MonotonicClock::nowNanoseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

const MonotonicClock& MonotonicClock::shared() {
  static const MonotonicClock clock;
  return clock;
}

}  // namespace platform
