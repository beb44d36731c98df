// Numbers from outside the program (files, replies, the command line) become integers and
// durations only when they fit: converting a double that is out of an integer type's range is
// undefined behaviour, and so is a sum that overflows. Values beyond these bounds are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The largest magnitude of a whole number read from outside: 2^53. Every integer up to it is an
// exact double, and a sum of a few such numbers stays far inside int64_t.
inline constexpr int64_t kMaxExactInteger = int64_t(1) << 53;

// `value` cut toward zero, when it is finite and no further from 0 than kMaxExactInteger.
std::optional<int64_t> checkedInteger(double value);

// The whole text as a decimal floating-point number (strtod in the C locale: nothing before or
// after the number, no leading white space); nothing when it is not one or is not finite.
std::optional<double> parseNumber(std::string_view text);

// The longest length in seconds taken from outside: about 31 years, far inside the nanosecond
// clocks' range.
inline constexpr double kMaxSeconds = 1e9;

// The text as a length in seconds (parseNumber, then at least 0 and at most kMaxSeconds); nothing
// otherwise.
std::optional<double> parseSeconds(std::string_view text);

}  // namespace platform
