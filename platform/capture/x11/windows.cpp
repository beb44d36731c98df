#include "platform/capture/x11/windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/capture/x11/displays.h"
#include "platform/capture/x11/ewmh.h"

namespace platform {

namespace {
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
}  // namespace

std::vector<WindowInfo> WindowList::current(bool onScreenOnly, const char* displayName) {
  auto x = X11Connection::connect(displayName);
  if (!x) return {};
  return current(*x, onScreenOnly);
}

std::vector<WindowInfo> WindowList::current(X11Connection& x, bool onScreenOnly) {
  xcb_connection_t* c = x.get();
  const auto displays = DisplayList::current(x);
  const Point origin = displays.empty() ? Point{} : Point{displays.front().rootBounds.x, displays.front().rootBounds.y};

  std::vector<WindowInfo> list;
  for (uint32_t id : ewmh::windows(x, x.root(), "_NET_CLIENT_LIST")) {
    // Ask for everything first, then collect the replies: one round trip per window list.
    auto attrCookie = xcb_get_window_attributes(c, id);
    auto geomCookie = xcb_get_geometry(c, id);
    auto posCookie = xcb_translate_coordinates(c, id, x.root(), 0, 0);
    Reply<xcb_get_window_attributes_reply_t> attr(xcb_get_window_attributes_reply(c, attrCookie, nullptr), &std::free);
    Reply<xcb_get_geometry_reply_t> geom(xcb_get_geometry_reply(c, geomCookie, nullptr), &std::free);
    Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(c, posCookie, nullptr), &std::free);
    if (!attr || !geom || !pos) continue;  // the window went away meanwhile

    WindowInfo w;
    w.id = id;
    w.isOnScreen = attr->map_state == XCB_MAP_STATE_VIEWABLE;
    if (onScreenOnly && !w.isOnScreen) continue;
    w.title = ewmh::windowTitle(x, id);
    w.pid = static_cast<int32_t>(ewmh::cardinal(x, id, "_NET_WM_PID").value_or(0));
    // The decorations the window manager draws around the client: left, right, top, bottom.
    auto extents = ewmh::cardinals(x, id, "_NET_FRAME_EXTENTS");
    extents.resize(4, 0);
    w.rootBounds = {double(pos->dst_x) - extents[0], double(pos->dst_y) - extents[2],
                    double(geom->width) + extents[0] + extents[1], double(geom->height) + extents[2] + extents[3]};
    w.bounds = {w.rootBounds.x - origin.x, w.rootBounds.y - origin.y, w.rootBounds.width, w.rootBounds.height};
    list.push_back(std::move(w));
  }
  return list;
}

}  // namespace platform
