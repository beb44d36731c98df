// One display as the capture code sees it, whatever found it (the X11 display list on this
// computer, a fake in tests). Kept apart from the X11 header so the code that only passes displays
// around does not include the X server's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/geometry.h"

namespace platform {

struct DisplayInfo {
  uint32_t id = 0;          // RandR output id of the monitor's first output; stable while it is connected
  std::string name;         // the monitor's name in the X server ("screen", "HDMI-1", …)
  std::string monitorName;  // the name the monitor gives itself (EDID), e.g. "DELL U2720Q"; may be empty
  Rect bounds;              // points, global display space (main display at the origin)
  Rect rootBounds;          // pixels, X11 root window coordinates (for grabbing)
  double scale = 1.0;
  bool isMain = false;

  // The display as a user knows it: the monitor's own name, else the connector's, with its size
  // ("DELL U2720Q (2560 × 1440)").
  std::string title() const {
    return (monitorName.empty() ? name : monitorName) + " (" + std::to_string(static_cast<long long>(bounds.width)) +
           " \u00d7 " + std::to_string(static_cast<long long>(bounds.height)) + ")";
  }
};

}  // namespace platform
