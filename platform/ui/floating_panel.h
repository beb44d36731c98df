// FloatingPanel: a small borderless window that floats above the other windows on every desktop,
// stays out of the task bar and the window cycling, and never takes the focus from the
// application in front (EWMH: above, sticky on every desktop, skip taskbar and pager; no input
// focus). It is transparent where its view does not paint; a compositing manager blends it with
// what is below. Without a compositing manager (no owner of "_NET_WM_CM_S<screen>") nothing
// blends, so the window is cut to its view's rounded shape with the X Shape extension and the
// desktop shows around it. Its view draws on a Canvas (bottom-left points) and receives the clicks; the
// panel shows the view's tooltips and opens its menus.
//
// Threading: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/ui/canvas.h"

namespace platform::ui {

// Locations are the view's points, bottom-left origin.
class PanelView {
 public:
  virtual ~PanelView() = default;
  virtual void draw(Canvas& canvas) = 0;
  // A click: the button went down and came up without dragging the panel.
  virtual void mouseDown(Point location) = 0;
  // The button is held at `location`, or (none) no longer held.
  virtual void pressed(std::optional<Point> /*location*/) {}
  // The tooltip for the pointer resting at `location`; empty: none.
  virtual std::string tooltip(Point /*location*/) { return {}; }
  // What the view paints as last drawn, as rounded rectangles in its points: the window keeps only
  // these on a screen without a compositing manager. None: the whole panel.
  struct RoundedRect {
    Rect rect;
    double radius = 0;
  };
  virtual std::optional<std::vector<RoundedRect>> shape() const { return std::nullopt; }
};

// A row of a menu.
struct MenuChoice {
  std::string title;
  bool checked = false;
  bool enabled = true;  // false: a row that only informs, greyed and not choosable
};

class FloatingPanel {
 public:
  // Null without a toolkit application.
  static std::unique_ptr<FloatingPanel> make(Size size, PanelView& view);
  virtual ~FloatingPanel() = default;
  // The top-left corner in X root coordinates (pixels).
  virtual void moveTo(Point topLeft) = 0;
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual bool isVisible() const = 0;
  virtual void redraw() = 0;
  // Opens a menu of `choices` under the section title `title` beside `anchor` (view points);
  // `picked` gets the index of the chosen row, and is not called when the menu is dismissed.
  virtual void popUpMenu(const std::string& title, const std::vector<MenuChoice>& choices, Rect anchor,
                         std::function<void(size_t)> picked) = 0;
  // Called after the user has dragged the panel, with its new top-left corner.
  std::function<void(Point topLeft)> onMoved;
  // A press where this answers true (the view's points, bottom-left origin) does not move the
  // panel: once the pointer has moved, `onDragOut` runs (it may run a drag to its end).
  std::function<bool(Point viewLocation)> dragsOutAt;
  std::function<void()> onDragOut;
};

// The visible frame (work area) of the screen that holds the middle of `bounds` (X root
// pixels), else of the primary screen, in X root pixels; none without screens.
std::optional<Rect> visibleFrame(std::optional<Rect> bounds);

}  // namespace platform::ui
