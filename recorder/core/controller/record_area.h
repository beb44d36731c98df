// RecordArea: the window or rectangle of one display that a screen take records; none (an absent
// optional) means the whole display. `from` makes one from the picker's answer; a window area
// follows its window (`current`) and can bring it to the front (`raise`).
//
// Threading: a plain value; the operations that ask the desktop run on the main loop.
// Errors: none; every operation answers with no area or does nothing instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/geometry.h"
#include "recorder/capture/picker/capture_pick.h"

namespace platform {
class DesktopApplications;
}

namespace recorder {

struct RecordArea {
  uint32_t displayID = 0;
  platform::Rect rect;               // points, display-local, top-left origin; whole numbers
  std::optional<uint32_t> windowID;  // the followed window; absent for a dragged area
  std::optional<int32_t> pid;        // the followed window's owner
  std::optional<std::string> appName;

  // What `from`, `current` and `clamped` need of the desktop; `system()` asks the X server.
  struct Desktop {
    std::function<std::optional<platform::Rect>(uint32_t displayID)> displayBounds;  // global points
    platform::DesktopApplications* applications = nullptr;
    static Desktop system();
  };

  // The area of a picker answer; none for the whole display or a cancel.
  static std::optional<RecordArea> from(const capture_overlay::Target& target, const capture_overlay::Pick& pick,
                                        const Desktop& desktop);
  // The same area brought up to date: a followed window's present frame on this display; none
  // when the window is gone or has left the display.
  std::optional<RecordArea> current(const Desktop& desktop) const;
  // Brings the followed window's application and the window itself to the front.
  void raise(const Desktop& desktop) const;
  // "Area 1280 × 720", "<App> window" or "Window".
  std::string title() const;
  // The title with a window's size: "Area 1280 × 720", "<App> window · 640 × 480".
  std::string sizedTitle() const;
  // Cut to the display (whose size is given), made integral; none below 16 × 16 points.
  std::optional<RecordArea> clamped(platform::Size display) const;

  friend bool operator==(const RecordArea&, const RecordArea&) = default;
};

}  // namespace recorder
