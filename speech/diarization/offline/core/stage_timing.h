// Small helpers of the stages' timing and diagnostic lines: elapsed time on the monotonic clock
// and numbers with a fixed count of decimals.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace auralith {

using StageClock = std::chrono::steady_clock;

inline double msSince(StageClock::time_point start) {
  return std::chrono::duration<double, std::milli>(StageClock::now() - start).count();
}

inline double secondsSince(StageClock::time_point start) {
  return std::chrono::duration<double>(StageClock::now() - start).count();
}

// printf's "%.<decimals>f".
inline std::string fixedDecimals(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace auralith
