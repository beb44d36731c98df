#include "platform/core/data/numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform {

std::optional<int64_t> checkedInteger(double value) {
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(kMaxExactInteger)) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parseSeconds(std::string_view text) {
  const auto value = parseNumber(text);
  if (!value || *value < 0 || *value > kMaxSeconds) return std::nullopt;
  return value;
}

}  // namespace platform
