// HostClock: the one clock every take time is measured on (the machine's monotonic time in
// nanoseconds). Classes that read the time take a `const platform::Clock&` defaulting to
// `HostClock::clock()`, so tests hand in a `platform::ManualClock` instead.
//
// Threading: any thread.
#pragma once

#include "platform/core/time/clock.h"

namespace recorder {

class HostClock {
 public:
  static const platform::Clock& clock() { return platform::MonotonicClock::shared(); }
};

}  // namespace recorder
