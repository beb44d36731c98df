// The pointer's current position and the cursor image shown on the screen (`PointerState`),
// read on demand from the display server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/geometry.h"

namespace platform {

// One cursor image as the display shows it.
struct CursorImage {
  int width = 0, height = 0;  // pixels
  Point hotSpot;              // pixels from the image's top-left corner
  double scale = 1.0;         // pixels per point
  // width × height pixels, rows top to bottom, each 0xAARRGGBB with premultiplied alpha.
  std::vector<uint32_t> argb;

  Size sizeInPoints() const { return {width / scale, height / scale}; }
};

// Reads the pointer's state on request.
//
// Threading: every method may be called from any thread; calls are serialised internally.
class PointerState {
 public:
  virtual ~PointerState() = default;
  // The pointer's position in the global display space in points, or nothing when it cannot be
  // read.
  virtual std::optional<Point> location() = 0;
  // The cursor currently shown on the screen, whichever application set it; nothing when there is
  // none or it cannot be read.
  virtual std::optional<CursorImage> currentCursor() = 0;

  // The X11 pointer on $DISPLAY (cursor images from XFixes).
  static std::unique_ptr<PointerState> makeDefault();
};

}  // namespace platform
