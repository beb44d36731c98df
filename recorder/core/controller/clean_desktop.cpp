#include "recorder/core/controller/clean_desktop.h"

#include <unistd.h>

#include <string>

#include "platform/desktop/applications.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {
struct State {
  platform::DesktopApplications* applications = nullptr;
  std::vector<int32_t> hidden;
};
State& state() {
  static State s;
  return s;
}
platform::DesktopApplications& applications() {
  if (!state().applications) state().applications = &platform::DesktopApplications::shared();
  return *state().applications;
}
}  // namespace

void CleanDesktop::use(platform::DesktopApplications& a) { state().applications = &a; }

const std::vector<int32_t>& CleanDesktop::hidden() { return state().hidden; }

void CleanDesktop::hideOthers(std::optional<int32_t> keep) {
  const int32_t self = static_cast<int32_t>(::getpid());
  std::vector<int32_t> candidates;
  for (const auto& app : applications().running()) {
    if (app.isHidden || app.processIdentifier == self) continue;
    if (keep && app.processIdentifier == *keep) continue;
    candidates.push_back(app.processIdentifier);
  }
  if (candidates.empty()) return;
  for (int32_t pid : candidates) {
    if (applications().hide(pid)) state().hidden.push_back(pid);
  }
  trace("clean desktop: hid " + std::to_string(state().hidden.size()) + " apps");
}

void CleanDesktop::restore() {
  auto& hidden = state().hidden;
  if (hidden.empty()) return;
  trace("clean desktop: showing " + std::to_string(hidden.size()) + " apps again");
  for (int32_t pid : hidden) applications().unhide(pid);
  hidden.clear();
}

}  // namespace recorder
