// The X desktop a record area is measured against: the X server's displays and windows.
#include "platform/capture/x11/displays.h"
#include "platform/desktop/applications.h"
#include "recorder/core/controller/record_area.h"

namespace recorder {

RecordArea::Desktop RecordArea::Desktop::system() {
  Desktop d;
  d.displayBounds = [](uint32_t id) -> std::optional<platform::Rect> {
    if (auto display = platform::DisplayList::find(id)) return display->bounds;
    return std::nullopt;
  };
  d.applications = &platform::DesktopApplications::shared();
  return d;
}

}  // namespace recorder
