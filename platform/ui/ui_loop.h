// UiLoop: serves the toolkit's events (Qt on its GLib context) from the recorder's MainLoop, so
// windows, menus and tray icons live on the same main thread as the recorder's state and no
// second event loop runs beside it. Made once the program decides to show user interface.
//
//   auto ui = platform::ui::UiLoop::attach(loop);   // null without a display
//
// Threading: the main thread only.
#pragma once

#include <memory>

namespace platform {
class MainLoop;
}

namespace platform::ui {

class UiLoop {
 public:
  // Makes the toolkit's application when there is none and serves it from `loop` until the
  // returned object is destroyed. Null when no display is reachable.
  static std::unique_ptr<UiLoop> attach(MainLoop& loop);
  virtual ~UiLoop() = default;
};

}  // namespace platform::ui
