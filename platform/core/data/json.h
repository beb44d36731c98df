// JSON helpers over nlohmann-json. `Json` keeps object keys sorted (the form of every file the
// system writes for other programs); `OrderedJson` keeps insertion order where a format fixes
// its key order. nlohmann writes NaN and infinities as null, so every encoder here refuses them.
//
// Include this header only from .cpp files: it pulls in all of nlohmann-json. Headers that
// only mention the types include <nlohmann/json_fwd.hpp>.
//
// Errors: encoding a non-finite number throws platform::Error(JsonCode::nonFiniteNumber, …) naming where it was.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Throws when `value` holds NaN or an infinity anywhere.
void requireFinite(const Json& value);
void requireFinite(const OrderedJson& value);

// Indented, one member per line, keys sorted; refuses non-finite numbers.
std::string encodePretty(const Json& value);
// What an encoder does with text that is not valid UTF-8: throw (the default), or write U+FFFD
// in its place (for text the system hands over as it is: paths, device names, request data).
enum class InvalidUtf8 { Throw, Replace };

// One line without spaces; refuses non-finite numbers.
std::string encodeCompact(const Json& value, InvalidUtf8 invalid = InvalidUtf8::Throw);
std::string encodeCompact(const OrderedJson& value, InvalidUtf8 invalid = InvalidUtf8::Throw);

// A whole-valued number as a JSON integer (written without a fraction), any other as a double.
Json jsonNumber(double value);
// `value` rounded to `decimals` places, halves away from zero (e.g. to 0.1 ms with 1).
double roundedTo(double value, int decimals);
// The shortest decimal text that reads back as `value`, with at least one fractional digit
// ("2.0", "0.45").
std::string shortestDecimal(double value);
// The same for a single-precision value (1.2f as "1.2").
std::string shortestDecimal(float value);

// Arrays and objects nested deeper than this are refused: reading, copying and freeing a value
// recurse once per level, and a hostile file could nest 100,000 levels to overflow the stack.
inline constexpr int kMaxJsonDepth = 512;

// The parsed text, or nothing when it is not valid JSON or nests deeper than kMaxJsonDepth; then
// `error` (when given) says why. Never throws.
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr);
// The largest JSON file read: a sidecar, a setting or a reply of a few megabytes at most in
// normal use; a larger file is refused rather than parsed into many times its size.
inline constexpr size_t kMaxJsonFileBytes = 64u << 20;

// The one reader of JSON files from outside the program (sidecars, settings, model
// configurations): only a regular file (a FIFO or a device is refused without blocking), at most
// kMaxJsonFileBytes, nesting at most kMaxJsonDepth. Nothing when it cannot be read or parsed; then
// `error` (when given) says why. Never throws.
std::optional<Json> readJsonFile(const std::filesystem::path& path, std::string* error = nullptr);
// The file's top-level object, read by readJsonFile; an empty object when the file is missing or
// unreadable, is not valid JSON or holds something other than an object. Never throws.
Json readJsonObject(const std::filesystem::path& path);

// A JSON number as a whole number, a fraction cut off toward zero: nothing when `value` is not a
// number or lies beyond ±2^53 (see checkedInteger).
std::optional<int64_t> jsonInteger(const Json& value);

}  // namespace platform
