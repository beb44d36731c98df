// `CaptureGeometry`: how one take's captured pixels relate to the screen: the captured display,
// capture pixels per screen point, the display's bounds and the captured region, both in pixels.
#pragma once

#include <cstdint>

#include "platform/core/geometry.h"

namespace recorder {

// A plain value. Threading: any thread.
struct CaptureGeometry {
  uint32_t displayID = 0;
  double scale = 1.0;                // capture pixels per screen point
  platform::Rect displayBoundsPx;    // the display in the global display space (main display's
                                     // top-left at the origin, y down), times `scale`
  platform::Rect sourceRectPx;       // the captured region relative to the display's top-left
                                     // corner, times `scale` (the whole display when uncropped)
};

}  // namespace recorder
