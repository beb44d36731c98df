// The recording choices and their stored JSON form.
#include <nlohmann/json.hpp>

#include "recorder/core/controller/recorder_controller.h"
#include "platform/core/data/json.h"

namespace recorder {

namespace {
const char* const kSettingsKey = "recorderSettings";
}

std::string RecorderController::Settings::encode() const {
  nlohmann::json j{{"camera", camera}, {"microphone", microphone}, {"systemAudio", systemAudio}};
  if (displayID) j["displayID"] = *displayID;
  if (cameraID) j["cameraID"] = *cameraID;
  if (microphoneID) j["microphoneID"] = *microphoneID;
  if (studioAspect) j["studioAspect"] = std::string(rawValue(*studioAspect));
  if (hideOtherApps) j["hideOtherApps"] = *hideOtherApps;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RecorderController::Settings> RecorderController::Settings::decode(const std::string& text) {
  const std::optional<nlohmann::json> parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  Settings s;
  for (auto [key, field] :
       {std::pair{"camera", &s.camera}, {"microphone", &s.microphone}, {"systemAudio", &s.systemAudio}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  if (auto it = j.find("displayID"); it != j.end()) {
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) return std::nullopt;
    s.displayID = static_cast<uint32_t>(it->get<uint64_t>());
  }
  for (auto [key, field] : {std::pair{"cameraID", &s.cameraID}, {"microphoneID", &s.microphoneID}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  if (auto it = j.find("studioAspect"); it != j.end()) {
    if (!it->is_string()) return std::nullopt;
    s.studioAspect = frameAspect(it->get<std::string>());
    if (!s.studioAspect) return std::nullopt;
  }
  if (auto it = j.find("hideOtherApps"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    s.hideOtherApps = it->get<bool>();
  }
  return s;
}

RecorderController::Settings RecorderController::Settings::load(platform::UserDefaults& defaults, bool cameraPresent) {
  Settings fresh;
  fresh.camera = cameraPresent;
  // The record is kept as the JSON text of the encoded settings (a data value).
  auto stored = defaults.value(kSettingsKey);
  if (!stored || !stored->is_string()) return fresh;
  return decode(stored->get<std::string>()).value_or(fresh);
}

void RecorderController::Settings::save(platform::UserDefaults& defaults) const {
  defaults.set(kSettingsKey, encode());
}

}  // namespace recorder
