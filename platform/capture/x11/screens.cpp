#include "platform/capture/x11/screens.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

std::optional<DisplayInfo> Screens::with(uint32_t displayID, const char* displayName) {
  return DisplayList::find(displayID, displayName);
}

namespace {
// The pointer's position in root-window pixels, or nothing.
std::optional<Point> pointerLocation(const char* displayName) {
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(connectXcb(displayName, &screenNumber),
                                                                    &xcb_disconnect);
  if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::nullopt;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(conn.get(), xcb_query_pointer(conn.get(), it.data->root), nullptr), &std::free);
  if (!reply) return std::nullopt;
  return Point{double(reply->root_x), double(reply->root_y)};
}
}  // namespace

std::optional<DisplayInfo> Screens::underMouse(const char* displayName) {
  std::vector<DisplayInfo> displays = DisplayList::current(displayName);
  if (displays.empty()) return std::nullopt;
  if (auto at = pointerLocation(displayName)) {
    for (const auto& d : displays)
      if (d.rootBounds.contains(*at)) return d;
  }
  return displays.front();  // the main display comes first
}

}  // namespace platform
