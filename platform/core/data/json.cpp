#include "platform/core/data/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/core/data/numbers.h"
#include "platform/core/error.h"
#include "platform/core/files/files.h"

namespace platform {

namespace {
template <class J>
void checkFinite(const J& value, const std::string& where) {
  switch (value.type()) {
    case nlohmann::detail::value_t::number_float:
      if (!std::isfinite(value.template get<double>()))
        throw Error(JsonCode::nonFiniteNumber, "Non-finite number at " + (where.empty() ? std::string("/") : where));
      break;
    case nlohmann::detail::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) checkFinite(it.value(), where + "/" + it.key());
      break;
    case nlohmann::detail::value_t::array:
      for (size_t i = 0; i < value.size(); ++i) checkFinite(value[i], where + "/" + std::to_string(i));
      break;
    default: break;
  }
}
}  // namespace

void requireFinite(const Json& value) { checkFinite(value, ""); }
void requireFinite(const OrderedJson& value) { checkFinite(value, ""); }

std::string encodePretty(const Json& value) {
  requireFinite(value);
  // Text from outside (a file name, say) may not be valid UTF-8: it is written with U+FFFD in
  // place of the bad bytes rather than refused.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {
template <class J>
std::string compact(const J& value, InvalidUtf8 invalid) {
  requireFinite(value);
  return value.dump(-1, ' ', false,
                    invalid == InvalidUtf8::Replace ? J::error_handler_t::replace : J::error_handler_t::strict);
}
}  // namespace

std::string encodeCompact(const Json& value, InvalidUtf8 invalid) { return compact(value, invalid); }
std::string encodeCompact(const OrderedJson& value, InvalidUtf8 invalid) { return compact(value, invalid); }

Json jsonNumber(double value) {
  // 2^53: beyond it not every integer is a double, and below it every whole double is exact.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0)
    return static_cast<int64_t>(value);
  return value;
}

double roundedTo(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

namespace {
template <class T>
std::string shortestDecimalOf(T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string shortestDecimal(double value) { return shortestDecimalOf(value); }
std::string shortestDecimal(float value) { return shortestDecimalOf(value); }

namespace {
// The deepest nesting of arrays and objects in `text`, brackets inside strings left out; stops
// counting once past `limit`.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}
}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string* error) {
  if (nestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    if (error) *error = "JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<Json> readJsonFile(const std::filesystem::path& path, std::string* error) {
  try {
    return parseJson(readFile(path, kMaxJsonFileBytes), error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

Json readJsonObject(const std::filesystem::path& path) {
  if (auto value = readJsonFile(path); value && value->is_object()) return std::move(*value);
  return Json::object();  // a missing or unreadable file reads as an empty object
}

std::optional<int64_t> jsonInteger(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    return v <= static_cast<uint64_t>(kMaxExactInteger) ? std::optional(static_cast<int64_t>(v)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    return v >= -kMaxExactInteger && v <= kMaxExactInteger ? std::optional(v) : std::nullopt;
  }
  if (value.is_number_float()) return checkedInteger(value.get<double>());
  return std::nullopt;
}

}  // namespace platform
