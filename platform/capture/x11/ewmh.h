// Reading window-manager properties (EWMH and ICCCM) of X windows: window lists such as
// "_NET_CLIENT_LIST", single windows such as "_NET_ACTIVE_WINDOW", numbers such as "_NET_WM_PID"
// and "_NET_FRAME_EXTENTS", and titles ("_NET_WM_NAME", falling back to "WM_NAME").
//
// Threading: any thread (the connection serialises requests).
// Errors: none thrown; a missing property, a wrong type or a broken connection reads as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/x11/x11_connection.h"

namespace platform::ewmh {

// The 32-bit values of a CARDINAL property (empty when absent).
std::vector<uint32_t> cardinals(X11Connection& x, uint32_t window, const std::string& property);
// The first value of a CARDINAL property.
std::optional<uint32_t> cardinal(X11Connection& x, uint32_t window, const std::string& property);
// The atoms of an ATOM property such as "_NET_WM_STATE" or "_NET_WM_WINDOW_TYPE".
std::vector<uint32_t> atoms(X11Connection& x, uint32_t window, const std::string& property);
// The 32-bit values of a property of any type (such as the ICCCM "WM_STATE").
std::vector<uint32_t> values32(X11Connection& x, uint32_t window, const std::string& property);
// The window ids of a WINDOW property (a list such as "_NET_CLIENT_LIST", or one window).
std::vector<uint32_t> windows(X11Connection& x, uint32_t window, const std::string& property);
// A UTF8_STRING property such as "_NET_WM_NAME".
std::optional<std::string> utf8String(X11Connection& x, uint32_t window, const std::string& property);
// The window's title: "_NET_WM_NAME", else the ICCCM "WM_NAME"; empty when it has neither.
std::string windowTitle(X11Connection& x, uint32_t window);

}  // namespace platform::ewmh
