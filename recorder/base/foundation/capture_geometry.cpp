#include "recorder/base/foundation/capture_geometry.h"

#include <algorithm>

namespace recorder {

namespace {
platform::Rect scaled(const platform::Rect& r, double scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}
}  // namespace

CaptureGeometry::CaptureGeometry(uint32_t displayID, double scale, std::optional<platform::Rect> crop,
                                 std::span<const platform::DisplayInfo> displays)
    : displayID(displayID), scale(scale) {
  platform::Rect bounds;
  auto display = std::ranges::find(displays, displayID, &platform::DisplayInfo::id);
  if (display != displays.end()) bounds = display->bounds;
  platform::Rect source = crop ? crop->standardized() : platform::Rect{0, 0, bounds.width, bounds.height};
  displayBoundsPx = scaled(bounds.standardized(), scale);
  sourceRectPx = scaled(source, scale);
}

}  // namespace recorder
