#include "recorder/take/capture_geometry.h"

#include "platform/capture/x11/screens.h"

namespace recorder {

namespace {
platform::Rect scaled(const platform::Rect& r, double scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}
}  // namespace

CaptureGeometry::CaptureGeometry(uint32_t displayID, double scale, std::optional<platform::Rect> crop)
    : displayID(displayID), scale(scale) {
  platform::Rect bounds;
  if (auto display = platform::Screens::with(displayID)) bounds = display->bounds;
  platform::Rect source = crop ? crop->standardized() : platform::Rect{0, 0, bounds.width, bounds.height};
  displayBoundsPx = scaled(bounds.standardized(), scale);
  sourceRectPx = scaled(source, scale);
}

}  // namespace recorder
