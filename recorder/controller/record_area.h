// RecordArea: the window or rectangle of one display that a screen take records; none (an absent
// optional) means the whole display. The picker makes one; the controller's `area` holds it and
// the screen source takes its rectangle as the crop.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/geometry.h"

namespace recorder {

struct RecordArea {
  uint32_t displayID = 0;
  platform::Rect rect;                  // display-local points, top-left origin
  std::optional<uint32_t> windowID;     // a window area follows this window
  std::optional<int32_t> processID;     // the window's application
  std::string title;                    // "Area 1280 × 720", "<App> window", "Window"

  friend bool operator==(const RecordArea&, const RecordArea&) = default;
};

}  // namespace recorder
