#include "platform/capture/x11/displays.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
  std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// The monitor's name from its EDID (the display descriptor tagged 0xFC of the base block), empty
// when the output has no EDID or the monitor gives no name.
std::string edidName(xcb_connection_t* c, xcb_randr_output_t output) {
  static const char kEDID[] = "EDID";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kEDID - 1, kEDID), nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return {};
  std::unique_ptr<xcb_randr_get_output_property_reply_t, decltype(&std::free)> reply(
      xcb_randr_get_output_property_reply(
          c, xcb_randr_get_output_property(c, output, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 32, 0, 0), nullptr),
      &std::free);
  if (!reply || reply->format != 8) return {};
  const uint8_t* edid = xcb_randr_get_output_property_data(reply.get());
  const int length = xcb_randr_get_output_property_data_length(reply.get());
  for (int at = 54; at + 18 <= std::min(length, 126); at += 18) {
    const uint8_t* d = edid + at;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string text(reinterpret_cast<const char*>(d + 5), 13);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  return {};
}
}  // namespace

std::vector<DisplayInfo> DisplayList::current(const char* displayName) {
  auto x = X11Connection::connect(displayName);
  if (!x) return {};
  return current(*x);
}

std::vector<DisplayInfo> DisplayList::current(X11Connection& x) {
  xcb_connection_t* c = x.get();
  std::vector<DisplayInfo> displays;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr), &std::free);
    if (reply) {
      int index = 0;
      for (auto mi = xcb_randr_get_monitors_monitors_iterator(reply.get()); mi.rem; xcb_randr_monitor_info_next(&mi)) {
        const xcb_randr_monitor_info_t* m = mi.data;
        DisplayInfo d;
        int outputs = xcb_randr_monitor_info_outputs_length(m);
        d.id = outputs > 0 ? xcb_randr_monitor_info_outputs(m)[0] : static_cast<uint32_t>(index + 1);
        d.name = atomName(c, m->name);
        if (outputs > 0) d.monitorName = edidName(c, xcb_randr_monitor_info_outputs(m)[0]);
        d.rootBounds = {double(m->x), double(m->y), double(m->width), double(m->height)};
        d.isMain = m->primary != 0;
        displays.push_back(d);
        ++index;
      }
    }
  }
  if (displays.empty()) {
    DisplayInfo d;
    d.id = 1;
    d.name = "screen";
    d.rootBounds = {0, 0, double(x.rootWidth()), double(x.rootHeight())};
    d.isMain = true;
    displays.push_back(d);
  }
  // Without a primary monitor the first one is the main display.
  auto mainIt = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isMain; });
  if (mainIt == displays.end()) {
    displays.front().isMain = true;
    mainIt = displays.begin();
  }
  std::rotate(displays.begin(), mainIt, mainIt + 1);
  const Rect origin = displays.front().rootBounds;
  for (auto& d : displays) {
    d.bounds = {d.rootBounds.x - origin.x, d.rootBounds.y - origin.y, d.rootBounds.width, d.rootBounds.height};
  }
  return displays;
}

std::optional<DisplayInfo> DisplayList::find(uint32_t id, const char* displayName) {
  for (auto& d : current(displayName))
    if (d.id == id) return d;
  return std::nullopt;
}

}  // namespace platform
