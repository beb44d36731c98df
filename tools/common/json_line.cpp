#include "tools/common/json_line.h"

#include <cmath>

#include "platform/core/data/json.h"

namespace tools {

std::optional<std::string> encodeLine(const nlohmann::json& line) {
  std::string text;
  try {
    platform::requireFinite(line);
    // Strict UTF-8: a string that is not valid UTF-8 throws rather than being written mangled.
    text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A solidus can only occur inside a string in compact JSON, so escaping every one in the text
  // escapes exactly the ones in strings.
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string validUtf8(std::string_view text) {
  // nlohmann's replacing error handler knows UTF-8's rules (overlongs, surrogates, range).
  const std::string dumped =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(dumped).get<std::string>();
}

JsonLineOutput& JsonLineOutput::shared() {
  static JsonLineOutput output(stdout);
  return output;
}

bool JsonLineOutput::write(const std::string& text, bool final) {
  std::lock_guard lock(mutex_);
  if (finalWritten_) return false;
  if (final) finalWritten_ = true;
  const std::string line = text + "\n";
  const bool ok = std::fwrite(line.data(), 1, line.size(), out_) == line.size();
  return std::fflush(out_) == 0 && ok;
}

bool JsonLineOutput::emit(const nlohmann::json& line) {
  auto text = encodeLine(line);
  return text && write(*text, false);
}

bool JsonLineOutput::progress(double fraction) {
  if (!std::isfinite(fraction)) return false;
  return emit({{"progress", std::clamp(fraction, 0.0, 1.0)}});
}

int JsonLineOutput::finish(const nlohmann::json& result) {
  if (auto text = encodeLine(result)) return write(*text, true) ? 0 : 1;
  return error("the result could not be written as JSON");
}

int JsonLineOutput::error(std::string_view message) {
  if (auto text = encodeLine({{"error", validUtf8(message)}})) write(*text, true);
  return 1;
}

bool JsonLineOutput::finalWritten() const {
  std::lock_guard lock(mutex_);
  return finalWritten_;
}

bool emit(const nlohmann::json& line) { return JsonLineOutput::shared().emit(line); }

}  // namespace tools
