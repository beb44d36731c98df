// Screen lookups on X11 that tie the pointer and display ids to displays: the display with a
// given id and the display under the mouse pointer. A display's id is `DisplayInfo::id`, which
// X11 always has.
//
// Threading: any thread; each call opens its own connection to $DISPLAY (or `displayName`).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/capture/x11/displays.h"

namespace platform {

class Screens {
 public:
  // The first display whose id is `displayID`, or nothing.
  static std::optional<DisplayInfo> with(uint32_t displayID, const char* displayName = nullptr);
  // The first display whose bounds contain the pointer; when none does, the main display;
  // nothing when no X server can be reached.
  static std::optional<DisplayInfo> underMouse(const char* displayName = nullptr);
};

}  // namespace platform
