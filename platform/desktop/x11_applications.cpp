// The desktop's applications on X11 through the window manager (EWMH and ICCCM messages).
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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
  xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// How long hiding and showing wait for the window manager, and how often a request it has not
// acted on is sent again.
constexpr auto kSettleLimit = std::chrono::seconds(5);
constexpr auto kAskAgainEvery = std::chrono::milliseconds(500);

// Waits until every ordinary window of `pid` is iconic (`iconic`) or shown (`!iconic`), as the
// window manager reports it in the windows' states; `ask` sends the request for one window that is
// not there yet, at once and again every kAskAgainEvery. A window manager drops a request for a
// state a window is still leaving: openbox ignores the map of a window whose iconify it has not
// handled yet, so asking again is what brings it back. False when the limit passed first.
bool settle(X11Connection& x, int32_t pid, bool iconic, const std::function<void(uint32_t)>& ask) {
  using Clock = std::chrono::steady_clock;
  // Property changes of the windows wake this wait (the mask is this connection's own).
  for (const auto& w : clientWindows(x)) {
    if (w.pid != pid) continue;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x.get(), w.id, XCB_CW_EVENT_MASK, &mask);
  }
  const auto limit = Clock::now() + kSettleLimit;
  auto nextAsk = Clock::now();
  for (;;) {
    std::vector<uint32_t> pending;
    for (const auto& w : clientWindows(x)) {
      if (w.pid == pid && w.iconic != iconic) pending.push_back(w.id);
    }
    if (pending.empty()) return true;
    const auto now = Clock::now();
    if (now >= limit || x.hasError()) return false;
    if (now >= nextAsk) {
      for (uint32_t id : pending) ask(id);
      nextAsk = now + kAskAgainEvery;
    }
    xcb_flush(x.get());
    const auto wake = std::min(limit, nextAsk);
    pollfd fd{xcb_get_file_descriptor(x.get()), POLLIN, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(ms, 0)));
    while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) std::free(event);
  }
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
    const auto windows = clientWindows(*x);
    if (std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid && !w.iconic; }))
      return false;
    // Returns once the window manager has iconified them, so that a later show is not handled
    // while the hide is still under way.
    settle(*x, pid, true, [&](uint32_t window) { sendToRoot(*x, window, "WM_CHANGE_STATE", {kIconicState}); });
    return !x->hasError();
  }

  void unhide(int32_t pid) override {
    auto x = X11Connection::connect();
    if (!x) return;
    // Mapping an iconic client is the ICCCM way back to the normal state; the window manager
    // receives the map request and restores the window. Returns once it has.
    settle(*x, pid, false, [&](uint32_t window) { xcb_map_window(x->get(), window); });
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
