#include "recorder/ui/setup/drag/drop_check.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "recorder/ui/setup/permissions/settings_application.h"

namespace recorder {

namespace {
bool isSettingsClass(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == SettingsApplication::bundleIdentifier;
}
}  // namespace

bool dropCounts(const std::optional<platform::ui::DropTarget>& target,
                const std::vector<platform::DesktopApplication>& running, int32_t ownPid) {
  if (!target || target->pid <= 0 || target->pid == ownPid || !isSettingsClass(target->windowClass)) return false;
  return std::any_of(running.begin(), running.end(), [&](const platform::DesktopApplication& app) {
    return app.processIdentifier == target->pid && app.localizedName && isSettingsClass(*app.localizedName);
  });
}

}  // namespace recorder
