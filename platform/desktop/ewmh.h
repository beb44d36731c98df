// Reading the window manager's view of the desktop (EWMH) on an X server: the active window, the
// stacking order of client windows, and the owner application of a window. Internal to
// platform/desktop; keeps xcb out of the header.
//
// Threading: one connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/desktop/workspace.h"

namespace platform::ewmh {

struct ClientWindow {
  uint32_t window = 0;
  Rect rootRect;  // pixels, root window coordinates
};

class Connection {
 public:
  // Null when no X server can be reached at $DISPLAY.
  static std::unique_ptr<Connection> open();
  ~Connection();

  // The window in `_NET_ACTIVE_WINDOW`, or nothing when it is None or not set.
  std::optional<uint32_t> activeWindow();
  // The application owning `window` (`_NET_WM_PID`, `WM_CLASS`).
  RunningApplication application(uint32_t window);
  // The client windows of `_NET_CLIENT_LIST_STACKING`, topmost first.
  std::vector<ClientWindow> clientsTopFirst();

  // Asks for the root window's property changes; call it before reading the first state.
  void watchActiveWindow();
  // Blocks until `_NET_ACTIVE_WINDOW` changes (true) or `wakeFd` becomes readable or the
  // connection breaks (false). Needs `watchActiveWindow()` first.
  bool waitForActiveWindowChange(int wakeFd);

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ewmh
