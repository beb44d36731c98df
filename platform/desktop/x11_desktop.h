// What platform/desktop reads of the X11 desktop, on the X11 back-end's connection and EWMH
// helpers: the owner application of a window, the active window and its changes, and the window
// on top at a point. Internal to platform/desktop; keeps xcb out of the header.
//
// Threading: any thread; a connection that waits for changes is used by that one thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/capture/x11/x11_connection.h"
#include "platform/core/geometry.h"
#include "platform/desktop/workspace.h"

namespace platform::x11_desktop {

// The application owning `window`: its process from "_NET_WM_PID", its id and name from the
// class part of "WM_CLASS".
RunningApplication applicationOf(X11Connection& x, uint32_t window);
// The window in "_NET_ACTIVE_WINDOW", or nothing when it is None or not set.
std::optional<uint32_t> activeWindow(X11Connection& x);
// The process owning the topmost viewable client window at `point` (global display space,
// points), or 0.
int32_t processAt(X11Connection& x, Point point);

// Asks for the root window's property changes; call it before reading the first state.
void watchActiveWindow(X11Connection& x);
// Blocks until "_NET_ACTIVE_WINDOW" changes (true), or `wakeFd` becomes readable or the
// connection breaks (false).
bool waitForActiveWindowChange(X11Connection& x, int wakeFd);

}  // namespace platform::x11_desktop
