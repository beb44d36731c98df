// The desktop's applications on X11 through the window manager (EWMH and ICCCM messages).
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/capture/x11/ewmh.h"
#include "platform/capture/x11/windows.h"
#include "platform/desktop/applications.h"
#include "platform/desktop/x11_desktop.h"

namespace platform {
namespace {

constexpr uint32_t kIconicState = 3;  // ICCCM WM_STATE / WM_CHANGE_STATE

struct ClientWindow {
  uint32_t id = 0;
  int32_t pid = 0;
  bool iconic = false;
};

bool isOrdinary(X11Connection& x, uint32_t window) {
  // A window without a type is a normal one (EWMH); dialogs belong to their application too.
  auto types = ewmh::atoms(x, window, "_NET_WM_WINDOW_TYPE");
  if (types.empty()) return true;
  const uint32_t normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const uint32_t dialog = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  return std::any_of(types.begin(), types.end(), [&](uint32_t t) { return t == normal || t == dialog; });
}

bool isIconic(X11Connection& x, uint32_t window) {
  auto states = ewmh::atoms(x, window, "_NET_WM_STATE");
  const uint32_t hidden = x.atom("_NET_WM_STATE_HIDDEN");
  if (std::find(states.begin(), states.end(), hidden) != states.end()) return true;
  auto wmState = ewmh::values32(x, window, "WM_STATE");
  return !wmState.empty() && wmState.front() == kIconicState;
}

// The ordinary client windows, bottom-most first ("_NET_CLIENT_LIST_STACKING" when the window
// manager keeps it, else the mapping order of "_NET_CLIENT_LIST").
std::vector<ClientWindow> clientWindows(X11Connection& x) {
  auto ids = ewmh::windows(x, x.root(), "_NET_CLIENT_LIST_STACKING");
  if (ids.empty()) ids = ewmh::windows(x, x.root(), "_NET_CLIENT_LIST");
  std::vector<ClientWindow> list;
  for (uint32_t id : ids) {
    auto pid = ewmh::cardinal(x, id, "_NET_WM_PID");
    if (!pid || !isOrdinary(x, id)) continue;
    list.push_back({id, static_cast<int32_t>(*pid), isIconic(x, id)});
  }
  return list;
}

// A client message to the root window, as the window manager expects requests from pagers.
void sendToRoot(X11Connection& x, uint32_t window, const std::string& type, std::initializer_list<uint32_t> data) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = x.atom(type);
  size_t i = 0;
  for (uint32_t d : data) event.data.data32[i++] = d;
  xcb_send_event(x.get(), 0, x.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

class X11Applications final : public DesktopApplications {
 public:
  std::vector<DesktopApplication> running() override {
    auto x = X11Connection::connect();
    if (!x) return {};
    std::vector<DesktopApplication> apps;
    std::map<int32_t, size_t> index;
    for (const auto& w : clientWindows(*x)) {
      auto [it, added] = index.try_emplace(w.pid, apps.size());
      if (added) {
        apps.push_back({w.pid, x11_desktop::applicationOf(*x, w.id).localizedName, true});
      }
      apps[it->second].isHidden = apps[it->second].isHidden && w.iconic;
    }
    return apps;
  }

  bool hide(int32_t pid) override {
    auto x = X11Connection::connect();
    if (!x) return false;
    bool asked = false;
    for (const auto& w : clientWindows(*x)) {
      if (w.pid != pid || w.iconic) continue;
      sendToRoot(*x, w.id, "WM_CHANGE_STATE", {kIconicState});
      asked = true;
    }
    xcb_flush(x->get());
    return asked && !x->hasError();
  }

  void unhide(int32_t pid) override {
    auto x = X11Connection::connect();
    if (!x) return;
    // Mapping an iconic client is the ICCCM way back to the normal state; the window manager
    // receives the map request and restores the window. Every window is asked, not only those
    // that read iconic now: a hide request the window manager has not handled yet reaches it
    // before this map request, so the window still ends up shown (mapping a shown window does
    // nothing).
    for (const auto& w : clientWindows(*x)) {
      if (w.pid == pid) xcb_map_window(x->get(), w.id);
    }
    xcb_flush(x->get());
  }

  bool activate(int32_t pid, std::optional<uint32_t> window) override {
    auto x = X11Connection::connect();
    if (!x) return false;
    std::optional<uint32_t> target;
    for (const auto& w : clientWindows(*x)) {
      if (w.pid != pid) continue;
      if (!window || w.id == *window) target = w.id;  // the last one is the top-most
    }
    if (!target) return false;
    // Source indication 2: the request comes from a pager-like tool, which window managers obey.
    sendToRoot(*x, *target, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});
    xcb_flush(x->get());
    return !x->hasError();
  }

  std::optional<WindowDescription> describe(uint32_t window) override {
    auto x = X11Connection::connect();
    if (!x) return std::nullopt;
    for (const auto& w : WindowList::current(*x, false)) {
      if (w.id != window) continue;
      if (w.pid == 0) return std::nullopt;
      return WindowDescription{w.bounds, w.pid, x11_desktop::applicationOf(*x, w.id).localizedName};
    }
    return std::nullopt;
  }
};

}  // namespace

DesktopApplications& DesktopApplications::shared() {
  static X11Applications applications;
  return applications;
}

}  // namespace platform
