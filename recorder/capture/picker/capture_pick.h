// What the window and area picker answers: the display it covered and the user's choice. Plain
// values, so that the controller can use a pick without the picker's user interface.
//
// Coordinates: a pick's rectangles are in the picker view's points, origin at the covered
// display's bottom-left corner, y up.
#pragma once

#include <cstdint>
#include <variant>

#include "platform/core/geometry.h"

namespace recorder::capture_overlay {

// The display the picker covers.
struct Target {
  uint32_t displayID = 0;
  platform::Rect frame;  // the display's bounds in global points (origin top-left)
  double scale = 1;      // pixels per point
};

struct AreaPick {
  platform::Rect rect;
  friend bool operator==(const AreaPick&, const AreaPick&) = default;
};
struct WindowPick {
  uint32_t windowID = 0;
  platform::Rect rect;
  friend bool operator==(const WindowPick&, const WindowPick&) = default;
};
struct CancelPick {
  friend bool operator==(const CancelPick&, const CancelPick&) = default;
};
struct ScreenPick {
  friend bool operator==(const ScreenPick&, const ScreenPick&) = default;
};

// An area, a window, cancel, or the whole display.
using Pick = std::variant<AreaPick, WindowPick, CancelPick, ScreenPick>;

}  // namespace recorder::capture_overlay
