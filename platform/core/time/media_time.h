// MediaTime: a rational time value (value / timescale) with the special values "invalid",
// positive infinity and negative infinity, as used for presentation times, durations and the
// session window of a movie. Host-clock times use the nanosecond timescale.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace platform {

class MediaTime {
 public:
  enum class Kind : uint8_t { Invalid, Numeric, PositiveInfinity, NegativeInfinity };

  static constexpr int32_t kNanoseconds = 1'000'000'000;

  constexpr MediaTime() = default;  // invalid
  constexpr MediaTime(int64_t value, int32_t timescale)
      : value_(value), timescale_(timescale), kind_(timescale > 0 ? Kind::Numeric : Kind::Invalid) {}

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime positiveInfinity() { return MediaTime(Kind::PositiveInfinity); }
  static constexpr MediaTime negativeInfinity() { return MediaTime(Kind::NegativeInfinity); }
  static constexpr MediaTime zero() { return MediaTime(0, 1); }
  static constexpr MediaTime fromNanoseconds(int64_t ns) { return MediaTime(ns, kNanoseconds); }
  // Rounds to the nearest unit of `timescale` (halves away from zero).
  static MediaTime fromSeconds(double seconds, int32_t timescale = kNanoseconds);

  constexpr bool isValid() const { return kind_ != Kind::Invalid; }
  constexpr bool isNumeric() const { return kind_ == Kind::Numeric; }
  constexpr bool isPositiveInfinity() const { return kind_ == Kind::PositiveInfinity; }
  constexpr bool isNegativeInfinity() const { return kind_ == Kind::NegativeInfinity; }
  constexpr Kind kind() const { return kind_; }
  constexpr int64_t value() const { return value_; }
  constexpr int32_t timescale() const { return timescale_; }

  // Seconds as a double: NaN for invalid, ±infinity for the infinities.
  double seconds() const;
  // Nanoseconds, rounded to nearest; only meaningful for numeric times.
  int64_t nanoseconds() const;
  // The same instant expressed in another timescale, rounded to nearest.
  MediaTime convertScale(int32_t timescale) const;

  // Invalid when either side is invalid; infinities absorb numbers; +inf + -inf is invalid.
  friend MediaTime operator+(MediaTime a, MediaTime b);
  friend MediaTime operator-(MediaTime a, MediaTime b);

  // Total order: invalid sorts before everything (and equals only invalid), then -inf,
  // numbers by exact value, +inf. Compare validity yourself where it matters.
  friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }

  std::string description() const;

 private:
  constexpr explicit MediaTime(Kind k) : kind_(k) {}
  int64_t value_ = 0;
  int32_t timescale_ = 0;
  Kind kind_ = Kind::Invalid;
};

}  // namespace platform
