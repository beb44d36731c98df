// The X11 display list: one entry per RandR monitor (one entry for the whole root window when
// the server has no RandR), with bounds in the global display space whose origin is the top-left
// corner of the main (primary) display. X11 has no backing scale: scale is always 1.0.
//
// Threading: any thread; each call without a connection opens its own to $DISPLAY.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/display_info.h"
#include "platform/capture/x11/x11_connection.h"
#include "platform/core/geometry.h"

namespace platform {

class DisplayList {
 public:
  // The displays of the X server at $DISPLAY (or `displayName`), main display first.
  // Empty when no X server can be reached.
  static std::vector<DisplayInfo> current(const char* displayName = nullptr);
  static std::vector<DisplayInfo> current(X11Connection& x);
  // The display with `id`, or nothing.
  static std::optional<DisplayInfo> find(uint32_t id, const char* displayName = nullptr);
};

}  // namespace platform
