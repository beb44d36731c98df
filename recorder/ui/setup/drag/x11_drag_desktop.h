// X11DragDesktop: what drag-to-allow asks of the desktop, on X11 (EWMH) and the setup's
// permissions. X11 shows no permission alerts, so no alert owner is ever seen; the settings
// application is found by the class of its windows; the recorder's own window is hidden and
// shown again through the callbacks its owner gives.
//
// Threading: the main loop; each query makes short X round trips.
#pragma once

#include <functional>

#include "recorder/ui/setup/drag/drag_to_allow.h"
#include "recorder/ui/setup/permissions/permissions.h"

namespace recorder {

class X11DragDesktop final : public DragToAllow::Desktop {
 public:
  X11DragDesktop(Permissions& permissions, std::function<bool()> hideWindows, std::function<void()> restoreWindows);

  std::vector<std::string> onScreenWindowOwners() override;
  std::optional<std::string> frontmostBundleIdentifier() override;
  std::vector<DragToAllow::SettingsWindow> settingsWindows() override;
  std::optional<platform::Rect> mainVisibleFrame() override;
  void openPane() override;
  bool preflight() override;
  void probe(std::function<void(bool)> done) override;
  bool hideWindows() override;
  void restoreWindows() override;

 private:
  Permissions& permissions_;
  std::function<bool()> hide_;
  std::function<void()> restore_;
};

}  // namespace recorder
