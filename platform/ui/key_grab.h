// KeyGrab: one system-wide key combination on X11, grabbed on the root window (XGrabKey through
// xcb) on a connection of its own, so presses reach the program whichever window has the focus.
// The combination is also grabbed with Caps Lock and Num Lock held, which X counts as modifiers.
// A combination another client has grabbed cannot be taken: X refuses with BadAccess.
//
//   auto grab = platform::ui::KeyGrab::grab(XK_n, KeyGrab::Alt | KeyGrab::Shift, loop, [] { ... });
//   if (grab->status() != 0) ... // the X error code (10: BadAccess), or -1 without a display
//
// Threading: made on the main thread; presses run on `loop`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class MainLoop;
}

namespace platform::ui {

class KeyGrab {
 public:
  enum Modifier : unsigned { Shift = 1, Control = 2, Alt = 4, Super = 8 };
  // Grabs `keysym` with exactly `modifiers`. Never null: a failed grab keeps no registration and
  // says why through `status`.
  static std::unique_ptr<KeyGrab> grab(uint32_t keysym, unsigned modifiers, MainLoop& loop,
                                       std::function<void()> onPress);
  virtual ~KeyGrab() = default;  // releases the grab
  // 0 when the combination is grabbed; else the X error code, or -1 without a display.
  virtual int status() const = 0;
};

}  // namespace platform::ui
