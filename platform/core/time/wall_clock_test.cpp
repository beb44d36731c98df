#include "platform/core/time/wall_clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(WallClockTest, FormatsLocalTimesAndUtcStamps) {
  // Two hours east of UTC, without daylight saving, so the cases do not depend on tzdata.
  setenv("TZ", "XST-2", 1);
  tzset();
  struct Case {
    int64_t epochMs;
    const char* timeOfDay;
    const char* takeStamp;
    const char* iso;
  } cases[] = {
      {1'234, "02:00:01.234", "1970-01-01-02.00.01", "1970-01-01T00:00:01Z"},
      // Whole seconds in the ISO form: the milliseconds are dropped, not rounded up.
      {1'772'356'542'999, "11:15:42.999", "2026-03-01-11.15.42", "2026-03-01T09:15:42Z"},
      // The local day and year roll over before the UTC ones.
      {1'767'225'599'005, "01:59:59.005", "2026-01-01-01.59.59", "2025-12-31T23:59:59Z"},
      // Before the epoch the milliseconds still count forwards within the second.
      {-1, "01:59:59.999", "1970-01-01-01.59.59", "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epochMs);
    WallTime t{std::chrono::milliseconds(c.epochMs)};
    EXPECT_EQ(formatTimeOfDayMillis(t), c.timeOfDay);
    EXPECT_EQ(formatTakeStamp(t), c.takeStamp);
    EXPECT_EQ(formatIso8601Utc(t), c.iso);
    EXPECT_EQ(parseTakeStamp(c.takeStamp), std::chrono::floor<std::chrono::seconds>(t));
  }
  for (const char* other : {"", "2026-03-01", "2026-03-01-11.15.42x", "26-03-01-11.15.42", "Take_2026-03-01-11.15.42"})
    EXPECT_FALSE(parseTakeStamp(other)) << other;
}

}  // namespace
}  // namespace platform
