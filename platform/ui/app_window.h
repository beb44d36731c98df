// AppWindow: an ordinary application window — the window manager's title bar, resizable down to
// a minimum size, an entry in the task bar while it is on screen — whose view draws on a Canvas
// (bottom-left points) and receives the pointer and the keys. Its frame is remembered across
// launches under an autosave name in the user defaults; without a remembered frame it opens
// centred on the primary screen. Closing it (the title bar's button, `close()`) only hides it.
//
// The application as a whole is "regular" while it wants a task-bar presence of its own (a main
// window is open) and otherwise lives in the tray; `setRegular` records that choice.
//
// Threading: the main thread only (the toolkit's).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/geometry.h"
#include "platform/ui/canvas.h"

namespace platform::ui {

enum class Key { space, left, right, other };

class WindowView {
 public:
  virtual ~WindowView() = default;
  // `size` is the window's content in points.
  virtual void draw(Canvas& canvas, Size size) = 0;
  // The view's points, bottom-left origin; `clicks` counts the clicks of a double click.
  virtual void mouseDown(Point location, int clicks) = 0;
  virtual void mouseMoved(Point location) = 0;
  // True when the view used the key.
  virtual bool keyDown(Key key) = 0;
};

class AppWindow {
 public:
  struct Spec {
    std::string title;
    Size content;  // points
    Size minimum;
    Color background;
    std::string frameAutosaveName;  // the user default that keeps the frame; empty: none
  };
  // Null without a toolkit application.
  static std::unique_ptr<AppWindow> make(const Spec& spec, WindowView& view);
  virtual ~AppWindow() = default;

  // Shows the window, raised, active and with the keyboard focus.
  virtual void showInFront() = 0;
  // Shows it fully transparent, letting the pointer through and below the other windows (for
  // automated runs); it takes no task-bar entry and never the focus.
  virtual void showUnseen() = 0;
  // Hides the window; `onClose` runs.
  virtual void close() = 0;
  virtual bool isVisible() const = 0;
  virtual void redraw() = 0;
  // The content's frame in X root pixels (top-left origin).
  virtual Rect frame() const = 0;
  // From a mouse-down: the window follows the pointer until the button is released.
  virtual void startDrag() = 0;
  virtual void minimize() = 0;
  // Maximised, or back to its own size.
  virtual void zoom() = 0;

  // Runs after the window was closed, whether by the user or by `close()`.
  std::function<void()> onClose;
};

// The application's presence: regular (a task-bar entry of its own) or in the tray only.
void setRegular(bool regular);
bool regular();
// A visible main window of the application other than `except` (ordinary windows only: no panels,
// menus or transparent unseen windows).
bool otherMainWindowVisible(const AppWindow* except);
// The desktop's alert sound.
void beep();

}  // namespace platform::ui
