// ViewWindow: an ordinary top-level window whose whole content is a toolkit-free `WindowView`
// drawing on a Canvas (bottom-left points). It has a title and a close button and is only hidden
// when closed, so it can be shown again. By default it keeps its size and cannot be minimised; with
// a minimum size it is resizable down to it, minimisable and zoomable. With a frame autosave name
// its frame is kept in the user defaults and restored at the next launch; otherwise (and the first
// time) it opens centred on the primary screen. A press on the content that the view does not take
// moves the window (dragging its background).
//
// The application as a whole is regular while it wants a task-bar presence of its own (a main
// window is open) and otherwise lives in the tray; `setRegular` records that choice.
//
// Threading: the main thread (the toolkit's); needs UiApplication::ensure().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/geometry.h"
#include "platform/ui/canvas.h"
#include "platform/ui/overlay_window.h"

namespace platform::ui {

class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void draw(Canvas& canvas) = 0;
  // True when the press hit one of the view's controls; otherwise the window starts a move.
  virtual bool mouseDown(Point location) = 0;
  // The second press of a double click (after its first press went to mouseDown).
  virtual void mouseDoubleClicked(Point) {}
  // The pointer moved over the window.
  virtual void mouseMoved(Point) {}
  // The tooltip for the pointer resting at `location`; empty: none.
  virtual std::string tooltip(Point /*location*/) { return {}; }
  // The content's size in points, given before each draw.
  virtual void setSize(Size) {}
  virtual void mouseUp(Point location) = 0;
  virtual void keyDown(Key key) = 0;
  // While true the window redraws the view about 60 times a second (animations, spinners).
  virtual bool animating() const { return false; }
};

class ViewWindow {
 public:
  struct Spec {
    std::string title;
    Size content;  // points
    Color background = Color::black();
    Size minimum;                   // none (zero): the window keeps its content size
    std::string frameAutosaveName;  // the user default that keeps the frame; empty: none
  };

  // Null without a toolkit application. `view` must outlive the window.
  static std::unique_ptr<ViewWindow> make(const Spec& spec, WindowView& view);
  virtual ~ViewWindow() = default;

  // Shows the window (centred on the primary screen the first time), raises it and gives it the
  // keyboard.
  virtual void showInFront() = 0;
  virtual void hide() = 0;
  // Shows the window fully transparent, letting the pointer through and below the other windows
  // (automated runs); it takes no task-bar entry and never the keyboard.
  virtual void showUnseen() = 0;
  virtual void minimize() = 0;
  // The content in points; a resizable window can be given another size (not below its minimum).
  virtual Size contentSize() const = 0;
  virtual void setContentSize(Size size) = 0;
  // Maximised, or back to its own frame.
  virtual void zoom() = 0;
  virtual bool isVisible() const = 0;
  // Whether this window has the keyboard (the application is in front).
  virtual bool isActive() const = 0;
  virtual void redraw() = 0;
  // The X window id (0 before the window exists).
  virtual uint64_t nativeId() const = 0;
  // Writes what the window shows now as a PNG.
  virtual bool writeSnapshot(const std::filesystem::path& file) = 0;

  // The title bar's close button: the window stays up until the owner hides it.
  std::function<void()> onCloseRequested;
  // The application came to the front (one of its windows got the keyboard).
  std::function<void()> onApplicationActivated;
};

// The application's presence: regular (a task-bar entry of its own) or in the tray only.
void setRegular(bool regular);
bool regular();
// A visible main window of the application other than `except`: an ordinary window, not a panel,
// a menu or an unseen window.
bool otherMainWindowVisible(const ViewWindow* except);
// The desktop's alert sound.
void beep();

}  // namespace platform::ui
