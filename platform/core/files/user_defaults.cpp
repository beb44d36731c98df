#include "platform/core/files/user_defaults.h"

#include <mutex>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"

namespace platform {

struct UserDefaults::State {
  std::mutex mutex;
  bool isLoaded = false;
  Json values = Json::object();
};

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)), state_(std::make_unique<State>()) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(dataFolder() / "defaults.json");
  return defaults;
}

UserDefaults::State& UserDefaults::loaded() const {
  if (!state_->isLoaded) {
    state_->values = readJsonObject(file_);
    state_->isLoaded = true;
  }
  return *state_;
}

bool UserDefaults::save() const {
  try {
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    atomicWrite(file_, encodePretty(state_->values));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  const Json& values = loaded().values;
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return *it;
}

bool UserDefaults::boolValue(const std::string& key) const {
  auto v = value(key);
  return v && v->is_boolean() && v->get<bool>();
}

bool UserDefaults::set(const std::string& key, const Json& value) {
  try {
    requireFinite(value);
  } catch (const std::exception&) {
    return false;
  }
  std::lock_guard lock(state_->mutex);
  loaded().values[key] = value;
  return save();
}

bool UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  loaded().values.erase(key);
  return save();
}

}  // namespace platform
