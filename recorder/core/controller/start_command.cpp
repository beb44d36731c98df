#include "recorder/core/controller/start_command.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace recorder {

namespace {
// A display id is a whole number that fits 32 bits; any other number (negative, fractional, not
// finite, too large) is not one, and is never converted.
std::optional<uint32_t> displayID(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v <= UINT32_MAX) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v >= 0 && v <= int64_t{UINT32_MAX}) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (std::isfinite(v) && v >= 0 && v <= double{UINT32_MAX} && std::floor(v) == v) return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

template <class T, class Check>
std::optional<T> field(const nlohmann::json& command, const char* key, Check isType) {
  auto it = command.find(key);
  if (it == command.end() || !((*it).*isType)()) return std::nullopt;
  return it->template get<T>();
}
}  // namespace

StartSettings startSettings(const RecorderController::Settings& current, const nlohmann::json& command,
                            const std::function<bool(uint32_t)>& hasDisplay) {
  StartSettings start{current, std::nullopt};
  RecorderController::Settings& s = start.settings;
  if (!command.is_object()) return start;
  if (auto source = command.find("source"); source != command.end() && source->is_object()) {
    if (auto id = source->find("id"); id != source->end() && id->is_number()) {
      auto display = displayID(*id);
      if (!display) {
        start.refusal = "Bad display id " + id->dump() + ": a display id is a whole number from 0 to 4294967295.";
        return start;
      }
      if (!hasDisplay(*display)) {
        start.refusal = "No display has the id " + std::to_string(*display) + " (\"list-sources\" lists them).";
        return start;
      }
      s.displayID = display;
    }
  }
  s.camera = field<bool>(command, "webcam", &nlohmann::json::is_boolean).value_or(false);
  s.cameraID = field<std::string>(command, "cameraId", &nlohmann::json::is_string);
  s.microphone = field<bool>(command, "microphone", &nlohmann::json::is_boolean).value_or(true);
  s.microphoneID = field<std::string>(command, "microphoneId", &nlohmann::json::is_string);
  s.systemAudio = field<bool>(command, "systemAudio", &nlohmann::json::is_boolean).value_or(false);
  return start;
}

}  // namespace recorder
