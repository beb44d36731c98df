// The JSON-line output of the media tools. Standard output carries nothing but JSON objects, one
// per line: progress lines ({"progress": x}), then exactly one final line — the tool's result or
// {"error": message} — and the process ends (status 0 after a result, 1 after an error).
//
// Every line is compact, keys sorted by code value at every level, a solidus escaped as "\/",
// characters beyond ASCII as raw UTF-8. A line that cannot be written faithfully (a NaN or an
// infinity anywhere, a string that is not valid UTF-8) is never written in part.
//
// Threading: any thread may write; each line goes out whole under one lock, and once the final
// line is out every later line is dropped (so no progress follows a result).
#pragma once

#include <cstdio>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The line's text without its "\n", or nothing when `line` holds a non-finite number or a string
// that is not valid UTF-8.
std::optional<std::string> encodeLine(const nlohmann::json& line);

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

class JsonLineOutput {
 public:
  explicit JsonLineOutput(std::FILE* out) : out_(out) {}

  // The output on standard output.
  static JsonLineOutput& shared();

  // Writes one line and flushes. Returns false, writing nothing, when the line cannot be
  // serialised or the final line is already out.
  bool emit(const nlohmann::json& line);

  // {"progress": fraction} with the fraction clamped to 0…1; a non-finite fraction is dropped.
  bool progress(double fraction);

  // Writes `result` as the final line and returns 0; when it cannot be serialised, writes an
  // error line saying so instead and returns 1. Returns 1 without writing when a final line is
  // already out.
  int finish(const nlohmann::json& result);

  // Writes {"error": message} as the final line (invalid UTF-8 in the message is replaced) and
  // returns 1, the exit status that goes with it.
  int error(std::string_view message);

  bool finalWritten() const;

 private:
  bool write(const std::string& text, bool final);

  std::FILE* out_;
  mutable std::mutex mutex_;
  bool finalWritten_ = false;
};

// One line on standard output (JsonLineOutput::shared().emit).
bool emit(const nlohmann::json& line);

}  // namespace tools
