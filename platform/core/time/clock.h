// The host clock: CLOCK_MONOTONIC in nanoseconds, the one clock every take time is measured on.
// `Clock` is the injectable face of it; `ManualClock` lets tests set and advance time.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/core/time/media_time.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowNanoseconds() const = 0;
  MediaTime now() const { return MediaTime::fromNanoseconds(nowNanoseconds()); }
};

// The machine's monotonic clock. Threading: any thread.
class MonotonicClock final : public Clock {
 public:
  int64_t nowNanoseconds() const override;
  static const MonotonicClock& shared();
};

// A clock that only moves when told to. Threading: any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startNs = 0) : ns_(startNs) {}
  int64_t nowNanoseconds() const override { return ns_.load(); }
  void set(int64_t ns) { ns_.store(ns); }
  void advance(int64_t ns) { ns_.fetch_add(ns); }
  void advanceMilliseconds(int64_t ms) { advance(ms * 1'000'000); }

 private:
  std::atomic<int64_t> ns_;
};

}  // namespace platform
