// The desktop's ordinary applications and what the recorder does to them: list them, hide
// (iconify) and show again every window of one, bring one (or one of its windows) to the front,
// and describe a single window. On X11 an application is the process named by "_NET_WM_PID" of
// the managed client windows of "_NET_CLIENT_LIST" whose type is normal (docks, panels, desktops
// and splash screens are left out); hiding asks the window manager to iconify each window with
// the ICCCM "WM_CHANGE_STATE" message, showing again maps the iconic windows (both asked again
// until the windows' states say the window manager has done it), activating sends
// "_NET_ACTIVE_WINDOW".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geometry.h"

namespace platform {

struct DesktopApplication {
  int32_t processIdentifier = 0;
  std::optional<std::string> localizedName;  // the class part of WM_CLASS
  bool isHidden = false;                     // every one of its ordinary windows is iconic
  friend bool operator==(const DesktopApplication&, const DesktopApplication&) = default;
};

struct WindowDescription {
  Rect bounds;  // points, global display space (main display at the origin), frame included
  int32_t processIdentifier = 0;
  std::optional<std::string> applicationName;
};

// Threading: any thread; each call opens its own connection to $DISPLAY.
// Errors: none thrown; without a display the list is empty and the actions answer false.
class DesktopApplications {
 public:
  virtual ~DesktopApplications() = default;
  // The applications with at least one ordinary window, in the window manager's order.
  virtual std::vector<DesktopApplication> running() = 0;
  // Asks the window manager to iconify every visible window of `pid` and waits (a few seconds
  // at most) until it has; false when it has none or the request could not be sent.
  virtual bool hide(int32_t pid) = 0;
  // Shows the iconic windows of `pid` again and waits (a few seconds at most) until the window
  // manager has.
  virtual void unhide(int32_t pid) = 0;
  // Makes `window` (or, without one, the top-most window of `pid`) the active window, which
  // also raises it and shows it when iconic. False when there is no such window.
  virtual bool activate(int32_t pid, std::optional<uint32_t> window = std::nullopt) = 0;
  // The window with this id, whatever its state: its frame, owner and application name.
  virtual std::optional<WindowDescription> describe(uint32_t window) = 0;

  // The X11 (EWMH) implementation on $DISPLAY.
  static DesktopApplications& shared();
};

}  // namespace platform
