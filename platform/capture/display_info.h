// One display as the capture code sees it, whatever found it (the X11 display list on this
// computer, a fake in tests). Kept apart from the X11 header so the code that only passes displays
// around does not include the X server's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/geometry.h"

namespace platform {

struct DisplayInfo {
  uint32_t id = 0;   // RandR output id of the monitor's first output; stable while it is connected
  std::string name;  // the monitor's name ("screen", "HDMI-1", …)
  Rect bounds;       // points, global display space (main display at the origin)
  Rect rootBounds;   // pixels, X11 root window coordinates (for grabbing)
  double scale = 1.0;
  bool isMain = false;
};

}  // namespace platform
