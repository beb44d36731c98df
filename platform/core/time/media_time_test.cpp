#include "platform/core/time/media_time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
namespace {

TEST(MediaTimeTest, OrdersInvalidInfinitiesAndNumbersAcrossTimescales) {
  const MediaTime ordered[] = {
      MediaTime::invalid(), MediaTime::negativeInfinity(), MediaTime(-1, 1), MediaTime(1, 90000), MediaTime(1, 1000),
      MediaTime(1, 1),      MediaTime::positiveInfinity()};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i].description() + " < " + ordered[i + 1].description());
    EXPECT_LT(ordered[i], ordered[i + 1]);
  }
  EXPECT_EQ(MediaTime(1, 1000), MediaTime(1'000'000, MediaTime::kNanoseconds));
  EXPECT_EQ(MediaTime(5, 0), MediaTime::invalid());
}

TEST(MediaTimeTest, Arithmetic) {
  struct Case {
    MediaTime a, b, sum, difference;
  } cases[] = {
      {MediaTime(1, 2), MediaTime(1, 4), MediaTime(3, 4), MediaTime(1, 4)},
      {MediaTime::fromNanoseconds(5), MediaTime(1, 1), MediaTime::fromNanoseconds(1'000'000'005),
       MediaTime::fromNanoseconds(-999'999'995)},
      {MediaTime::positiveInfinity(), MediaTime(7, 1), MediaTime::positiveInfinity(), MediaTime::positiveInfinity()},
      {MediaTime(7, 1), MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), MediaTime::negativeInfinity()},
      {MediaTime::positiveInfinity(), MediaTime::negativeInfinity(), MediaTime::invalid(),
       MediaTime::positiveInfinity()},
      {MediaTime::invalid(), MediaTime(1, 1), MediaTime::invalid(), MediaTime::invalid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.description() + " and " + c.b.description());
    EXPECT_EQ(c.a + c.b, c.sum);
    EXPECT_EQ(c.a - c.b, c.difference);
  }
}

TEST(MediaTimeTest, SecondsAndRescaling) {
  EXPECT_DOUBLE_EQ(MediaTime(3, 2).seconds(), 1.5);
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_TRUE(std::isinf(MediaTime::negativeInfinity().seconds()));
  EXPECT_EQ(MediaTime::fromSeconds(0.0000005, 1'000'000).value(), 1);  // halves away from zero
  EXPECT_EQ(MediaTime(1, 3).convertScale(90000).value(), 30000);
  EXPECT_EQ(MediaTime(2, 3).nanoseconds(), 666'666'667);
  EXPECT_TRUE(MediaTime::fromSeconds(INFINITY).isPositiveInfinity());
}

}  // namespace
}  // namespace platform
