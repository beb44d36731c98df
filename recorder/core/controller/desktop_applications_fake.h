// A desktop for tests: applications with a hidden flag, windows by id, and a log of the
// actions asked of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/desktop/applications.h"

namespace recorder {

class FakeDesktopApplications final : public platform::DesktopApplications {
 public:
  std::vector<platform::DesktopApplication> apps;
  std::map<uint32_t, platform::WindowDescription> windows;
  std::vector<int32_t> refusing;  // processes whose hide request fails
  std::vector<std::string> calls;

  std::vector<platform::DesktopApplication> running() override { return apps; }
  bool hide(int32_t pid) override {
    calls.push_back("hide " + std::to_string(pid));
    for (int32_t r : refusing) {
      if (r == pid) return false;
    }
    for (auto& a : apps) {
      if (a.processIdentifier == pid) a.isHidden = true;
    }
    return true;
  }
  void unhide(int32_t pid) override {
    calls.push_back("unhide " + std::to_string(pid));
    for (auto& a : apps) {
      if (a.processIdentifier == pid) a.isHidden = false;
    }
  }
  bool activate(int32_t pid, std::optional<uint32_t> window) override {
    calls.push_back("activate " + std::to_string(pid) + (window ? " " + std::to_string(*window) : ""));
    return true;
  }
  std::optional<platform::WindowDescription> describe(uint32_t window) override {
    auto it = windows.find(window);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace recorder
