#include "platform/capture/x11/x11_connection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "platform/core/error.h"

namespace platform {

xcb_connection_t* connectXcb(const char* displayName, int* screenNumber) {
  static std::mutex opening;
  std::lock_guard guard(opening);
  return xcb_connect(displayName, screenNumber);
}

std::unique_ptr<X11Connection> X11Connection::connect(const char* displayName) {
  int screenNumber = 0;
  xcb_connection_t* c = connectXcb(displayName, &screenNumber);
  if (!c) return nullptr;
  std::unique_ptr<X11Connection> conn(new X11Connection());
  conn->connection_ = c;  // xcb_connect never returns null; a failed one must still be disconnected
  if (xcb_connection_has_error(c)) return nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  conn->root_ = it.data->root;
  conn->rootWidth_ = it.data->width_in_pixels;
  conn->rootHeight_ = it.data->height_in_pixels;
  conn->rootDepth_ = it.data->root_depth;
  conn->rootVisual_ = it.data->root_visual;
  return conn;
}

std::unique_ptr<X11Connection> X11Connection::open(const char* displayName) {
  if (auto x = connect(displayName)) return x;
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  throw Error(X11Code::noDisplay, std::string("Cannot open display ") + (name ? name : "(DISPLAY is not set)"));
}

X11Connection::~X11Connection() {
  if (connection_) xcb_disconnect(connection_);
}

bool X11Connection::hasError() const { return xcb_connection_has_error(connection_) != 0; }

uint32_t X11Connection::atom(const std::string& name) {
  std::lock_guard lock(atomsMutex_);
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  uint32_t atom = reply->atom;
  std::free(reply);
  atoms_[name] = atom;
  return atom;
}

}  // namespace platform
