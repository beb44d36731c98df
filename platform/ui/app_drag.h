// Dragging a file out of the application over XDND (the X11 drag-and-drop protocol), as a file
// manager does: the file's URL ("text/uri-list") is offered for copying or linking, the
// application's own windows refuse it, and when the drag ends the caller learns whether a target
// accepted it and which window that was (the top-level window under the pointer at the drop: its
// process from "_NET_WM_PID" and the class part of its "WM_CLASS").
//
//   if (auto target = platform::ui::dragFileOut(path)) { ... target->windowClass ... }
//
// Threading: the toolkit's thread, from a mouse-move while a button is held; the call runs a
// nested event loop until the drag ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/geometry.h"

namespace platform::ui {

struct DropTarget {
  int32_t pid = 0;          // 0 when the window does not say
  std::string windowClass;  // the class part of WM_CLASS as the window spells it; empty when none
  uint32_t window = 0;      // the top-level client window
};

// Nothing when the drag was cancelled or no target accepted it.
std::optional<DropTarget> dragFileOut(const std::filesystem::path& file);

// The top-level client window under `point` (X root coordinates) on $DISPLAY; nothing over the
// bare desktop or without a display.
std::optional<DropTarget> topLevelWindowAt(Point point);

}  // namespace platform::ui
