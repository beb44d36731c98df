// CaptureGeometry: for one take, how captured pixels relate to the screen — the captured
// display, its backing scale, its bounds in the global display space (origin at the top-left of
// the main display) and the captured area relative to the display, both in pixels (points × scale).
//
// Threading: a plain value; it asks no server anything — the caller hands in the display list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/capture/x11/displays.h"
#include "platform/core/geometry.h"

namespace recorder {

struct CaptureGeometry {
  uint32_t displayID = 0;
  double scale = 1.0;              // capture pixels per screen point
  platform::Rect displayBoundsPx;  // the display's global bounds × scale
  platform::Rect sourceRectPx;     // the captured area relative to the display's top-left × scale

  CaptureGeometry() = default;
  // Field by field (studio takes, tests).
  CaptureGeometry(uint32_t displayID, double scale, platform::Rect displayBoundsPx, platform::Rect sourceRectPx)
      : displayID(displayID), scale(scale), displayBoundsPx(displayBoundsPx), sourceRectPx(sourceRectPx) {}
  // The display's bounds in points come from `displays`; `crop` is in points relative to the
  // display's top-left corner (the whole display when absent). A display missing from the list
  // has zero bounds. Nothing is rounded.
  CaptureGeometry(uint32_t displayID, double scale, std::optional<platform::Rect> crop,
                  std::span<const platform::DisplayInfo> displays);

  friend bool operator==(const CaptureGeometry&, const CaptureGeometry&) = default;
};

}  // namespace recorder
