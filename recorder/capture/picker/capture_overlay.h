// CaptureOverlay: the window and area picker. `choose` freezes the display under the pointer,
// covers it with an overlay showing the still, and answers with what the user picked: an area,
// a window, the whole display, or a cancel. At most one picker is open at a time.
//
//   capture_overlay::choose(false, true, [](std::optional<capture_overlay::Choice> c) { ... });
//
// Threading: the main thread, with the toolkit's event loop running (platform::ui).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "recorder/capture/picker/capture_pick.h"
#include "recorder/capture/picker/picker_view.h"
#include "recorder/capture/screen/screen_access.h"

namespace recorder::capture_overlay {

struct Choice {
  Target target;
  ScreenshotCapture::Shot shot;
  Pick pick;
};

// Shows the picker and calls `done` once the user has chosen (a cancel is a choice). `done`
// gets no value, at once, when a picker is already open, no display lies under the pointer or
// the still fails. `windowMode` starts in click-a-window mode; `recording` selects the hints
// and the trace's "record picker" (else "screenshot").
void choose(bool windowMode, bool recording, std::function<void(std::optional<Choice>)> done);

// Whether a picker window is open now.
bool active();

// The display under the pointer (else the main one), or none without displays.
std::optional<Target> screenUnderPointer();

// What the window server says of one window, for the filter below.
struct WindowCandidate {
  std::optional<uint32_t> id;
  std::optional<int> layer;  // 0: an ordinary window
  std::optional<int32_t> pid;
  std::optional<double> alpha;
  std::optional<platform::Rect> bounds;  // global points, top-left origin
};

// The windows that can be picked on a display with `displayBounds` (global points), in the
// candidates' (front-to-back) order, converted to view points and not clipped: ordinary,
// not the recorder's own (`ownPid`), alpha above 0.01, at least 40 × 40, overlapping the display.
std::vector<PickerView::Window> filterWindows(const std::vector<WindowCandidate>& candidates,
                                              const platform::Rect& displayBounds, int32_t ownPid);
// The same for the X server's windows now, front-most first.
std::vector<PickerView::Window> visibleWindows(uint32_t displayID);

}  // namespace recorder::capture_overlay
