// UserDefaults: the user's settings as JSON values under string keys, kept in one JSON file in
// the data folder ("Library/Application Support/Reelhouse/defaults.json" for `standard()`).
// Every change rewrites the file atomically, so a crash leaves the old or the new settings.
//
// Threading: any thread; calls are serialised by an internal lock.
// Errors: a missing or malformed file reads as empty settings; a file that cannot be written is
// reported by `set`/`remove` returning false (the change is kept for the rest of the process).
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The process's settings in the data folder (the file is read on first use).
  static UserDefaults& standard();

  const std::filesystem::path& file() const { return file_; }

  // The value stored under `key`, or nothing.
  std::optional<nlohmann::json> value(const std::string& key) const;
  // The Boolean under `key`; false when it is missing or not a Boolean.
  bool boolValue(const std::string& key) const;
  // Stores `value` under `key` and writes the file (creating the data folder). A value holding
  // NaN or an infinity is refused: nothing changes and the result is false.
  bool set(const std::string& key, const nlohmann::json& value);
  bool remove(const std::string& key);

 private:
  struct State;
  State& loaded() const;  // call with the lock held
  bool save() const;      // call with the lock held
  std::filesystem::path file_;
  std::unique_ptr<State> state_;
};

}  // namespace platform
