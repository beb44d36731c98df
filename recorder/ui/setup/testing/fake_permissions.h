// FakePermissions: the setup's permissions with answers a test (or a snapshot) sets. Screen
// probes and access requests are answered on the loop when the test says so (`answerProbes`,
// `answerRequests`), or at once with `immediate`.
//
// Threading: the main loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/files/user_defaults.h"
#include "recorder/ui/setup/permissions/permissions.h"

namespace recorder::testing {

class FakePermissions : public Permissions {
 public:
  explicit FakePermissions(platform::UserDefaults& defaults) : defaults_(defaults) {}

  bool preflight = false;    // the screen's own answer
  bool probePasses = false;  // what the next screen probes answer
  bool probed = false;
  Authorization microphone = Authorization::notDetermined;
  Authorization camera = Authorization::notDetermined;
  bool immediate = false;  // answer probes and requests at once

  int registered = 0;
  int probes = 0;
  std::vector<MediaType> requests;
  std::vector<std::string> settingsOpened;

  bool screenPreflight() override { return preflight; }
  bool screenProbed() override { return probed; }
  void registerScreen() override {
    ++registered;
    defaults_.set("setupScreenRequested", true);
  }
  void probeScreen(std::function<void(bool)> done) override {
    ++probes;
    pendingProbes_.push_back(std::move(done));
    if (immediate) answerProbes();
  }
  Authorization authorization(MediaType type) override { return type == MediaType::audio ? microphone : camera; }
  void requestAccess(MediaType type, std::function<void()> answered) override {
    requests.push_back(type);
    pendingRequests_.push_back(std::move(answered));
    if (immediate) answerRequests();
  }
  void openSettings(const std::string& anchor) override { settingsOpened.push_back(anchor); }

  void answerProbes() {
    auto pending = std::move(pendingProbes_);
    pendingProbes_.clear();
    for (auto& done : pending) {
      if (probePasses) probed = true;
      done(probePasses);
    }
  }
  void answerRequests() {
    auto pending = std::move(pendingRequests_);
    pendingRequests_.clear();
    for (auto& answered : pending) answered();
  }

 private:
  platform::UserDefaults& defaults_;
  std::vector<std::function<void(bool)>> pendingProbes_;
  std::vector<std::function<void()>> pendingRequests_;
};

}  // namespace recorder::testing
