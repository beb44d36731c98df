// CleanDesktop: hides every other ordinary application while a screen take is prepared and
// rolls, and shows exactly those applications again once the recorder is idle. Applications
// that were hidden already are never touched. `hidden` is the only record of what to show again.
//
// Threading: main loop only; the list needs no lock.
// Errors: none reported; an application that refuses to hide is not remembered.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
class DesktopApplications;
}

namespace recorder {

class CleanDesktop {
 public:
  // Hides the visible ordinary applications other than the recorder and `keep`; traces
  // "clean desktop: hid <n> apps" with n the length of the whole hidden list.
  static void hideOthers(std::optional<int32_t> keep);
  // Shows every hidden application again, traced as "clean desktop: showing <n> apps again".
  static void restore();
  // The processes hidden so far, in order.
  static const std::vector<int32_t>& hidden();

  // Tests and the harness may swap the desktop (default: the X server's).
  static void use(platform::DesktopApplications& applications);
};

}  // namespace recorder
