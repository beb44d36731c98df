#include "platform/desktop/x11_desktop.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/capture/x11/ewmh.h"
#include "platform/capture/x11/windows.h"

namespace platform::x11_desktop {

RunningApplication applicationOf(X11Connection& x, uint32_t window) {
  RunningApplication app;
  if (auto pid = ewmh::cardinal(x, window, "_NET_WM_PID")) app.processIdentifier = static_cast<int32_t>(*pid);
  // WM_CLASS (type STRING) holds "instance\0class\0"; the class names the application.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                             nullptr),
      &std::free);
  if (!reply || reply->format != 8) return app;
  std::string value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  size_t split = value.find('\0');
  if (split == std::string::npos) return app;
  std::string className = value.substr(split + 1);
  className = className.substr(0, className.find('\0'));
  if (className.empty()) return app;
  std::string id = className;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  app.bundleIdentifier = id;
  app.localizedName = className;
  return app;
}

std::optional<uint32_t> activeWindow(X11Connection& x) {
  auto windows = ewmh::windows(x, x.root(), "_NET_ACTIVE_WINDOW");
  if (windows.empty() || windows.front() == XCB_WINDOW_NONE) return std::nullopt;
  return windows.front();
}

int32_t processAt(X11Connection& x, Point point) {
  std::map<uint32_t, WindowInfo> viewable;
  for (auto& window : WindowList::current(x, true)) viewable.emplace(window.id, window);
  auto stacking = ewmh::windows(x, x.root(), "_NET_CLIENT_LIST_STACKING");  // bottom first
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    auto found = viewable.find(*it);
    if (found != viewable.end() && found->second.bounds.contains(point)) return found->second.pid;
  }
  return 0;
}

void watchActiveWindow(X11Connection& x) {
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x.get());
}

bool waitForActiveWindowChange(X11Connection& x, int wakeFd) {
  const uint32_t active = x.atom("_NET_ACTIVE_WINDOW");
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) {
      bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                     reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active;
      std::free(event);
      if (changed) return true;
    }
    if (x.hasError()) return false;
    pollfd fds[2] = {{xcb_get_file_descriptor(x.get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents) return false;
  }
}

}  // namespace platform::x11_desktop
