#include "recorder/ui/setup/permissions/settings_application.h"

namespace recorder::SettingsApplication {

std::optional<std::vector<std::string>> command(const std::string& anchor) {
  // Settings has no page for screen capture on X11 (any client may read the screen there); it
  // opens on its overview.
  if (anchor == "Privacy_Microphone") return std::vector<std::string>{bundleIdentifier, "microphone"};
  if (anchor == "Privacy_Camera") return std::vector<std::string>{bundleIdentifier, "camera"};
  if (anchor == "Privacy_ScreenCapture") return std::vector<std::string>{bundleIdentifier};
  return std::nullopt;
}

}  // namespace recorder::SettingsApplication
