#include "platform/desktop/ewmh.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <string>

namespace platform::ewmh {
namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

}  // namespace

struct Connection::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t activeWindow = XCB_ATOM_NONE;
  xcb_atom_t clientListStacking = XCB_ATOM_NONE;
  xcb_atom_t wmPid = XCB_ATOM_NONE;

  ~Impl() {
    if (conn) xcb_disconnect(conn);
  }

  xcb_atom_t intern(const char* name) {
    auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::string(name).size()), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, uint32_t longs) {
    auto cookie = xcb_get_property(conn, 0, window, atom, type, 0, longs);
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(conn, cookie, nullptr));
  }

  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, uint32_t longs) {
    auto reply = property(window, atom, type, longs);
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<uint32_t>(values, values + count);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::open() {
  auto impl = std::make_unique<Impl>();
  int screenNumber = 0;
  impl->conn = xcb_connect(nullptr, &screenNumber);
  if (!impl->conn || xcb_connection_has_error(impl->conn)) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  impl->root = it.data->root;
  impl->activeWindow = impl->intern("_NET_ACTIVE_WINDOW");
  impl->clientListStacking = impl->intern("_NET_CLIENT_LIST_STACKING");
  impl->wmPid = impl->intern("_NET_WM_PID");
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::optional<uint32_t> Connection::activeWindow() {
  auto values = impl_->cardinals(impl_->root, impl_->activeWindow, XCB_ATOM_WINDOW, 1);
  if (values.empty() || values[0] == XCB_WINDOW_NONE) return std::nullopt;
  return values[0];
}

RunningApplication Connection::application(uint32_t window) {
  RunningApplication app;
  auto pid = impl_->cardinals(window, impl_->wmPid, XCB_ATOM_CARDINAL, 1);
  if (!pid.empty()) app.processIdentifier = static_cast<int32_t>(pid[0]);
  // WM_CLASS holds "instance\0class\0"; the class names the application.
  auto reply = impl_->property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
  if (reply && reply->format == 8) {
    auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    std::string value(bytes, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    size_t split = value.find('\0');
    if (split != std::string::npos) {
      std::string className = value.substr(split + 1);
      className = className.substr(0, className.find('\0'));
      if (!className.empty()) {
        std::string id = className;
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        app.bundleIdentifier = id;
        app.localizedName = className;
      }
    }
  }
  return app;
}

std::vector<ClientWindow> Connection::clientsTopFirst() {
  auto windows = impl_->cardinals(impl_->root, impl_->clientListStacking, XCB_ATOM_WINDOW, 4096);
  std::vector<ClientWindow> clients;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(impl_->conn, xcb_get_geometry(impl_->conn, *it), nullptr));
    if (!geometry) continue;
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        impl_->conn, xcb_translate_coordinates(impl_->conn, *it, impl_->root, 0, 0), nullptr));
    if (!origin) continue;
    clients.push_back({*it, Rect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                                 double(geometry->height)}});
  }
  return clients;
}

void Connection::watchActiveWindow() {
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(impl_->conn, impl_->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(impl_->conn);
}

bool Connection::waitForActiveWindowChange(int wakeFd) {
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(impl_->conn)) {
      bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                     reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == impl_->activeWindow;
      std::free(event);
      if (changed) return true;
    }
    if (xcb_connection_has_error(impl_->conn)) return false;
    pollfd fds[2] = {{xcb_get_file_descriptor(impl_->conn), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents) return false;
  }
}

}  // namespace platform::ewmh
