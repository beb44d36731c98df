// The X11 window list: the top-level windows the window manager announces in
// "_NET_CLIENT_LIST" (oldest first), with title, owning process and frame rectangle. Without
// an EWMH window manager the list is empty.
//
// Threading: any thread; each call without a connection opens its own to $DISPLAY.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/x11/x11_connection.h"
#include "platform/core/geometry.h"

namespace platform {

struct WindowInfo {
  uint32_t id = 0;          // X window id of the client window
  std::string title;        // "_NET_WM_NAME", else "WM_NAME"
  int32_t pid = 0;          // "_NET_WM_PID"; 0 when the window does not say
  Rect bounds;              // points, global display space (main display at the origin), frame included
  Rect rootBounds;          // pixels, X11 root window coordinates, frame included
  bool isOnScreen = false;  // mapped and viewable (not minimised, not on another desktop)
};

class WindowList {
 public:
  // The windows of the X server at $DISPLAY (or `displayName`); `onScreenOnly` leaves out the
  // windows that are not viewable. Empty when no X server can be reached.
  static std::vector<WindowInfo> current(bool onScreenOnly = false, const char* displayName = nullptr);
  static std::vector<WindowInfo> current(X11Connection& x, bool onScreenOnly = false);
};

}  // namespace platform
