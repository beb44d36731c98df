// OverlayWindow: a borderless window that covers one display above every other window, shows a
// still picture of that display and hands the mouse and keys to an `OverlayView`, which draws
// on top of the still through a `Canvas`. The toolkit (Qt) stays inside platform/ui.
//
// UiApplication: the toolkit's application and its event loop, made on first use.
//
// Threading: the main thread only (the toolkit's thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/geometry.h"
#include "platform/media/pixel_buffer.h"
#include "platform/ui/canvas.h"

namespace platform::ui {

enum class Key { Return, KeypadEnter, Space, Escape, LeftArrow, RightArrow, Other };
enum class CursorShape { Arrow, Crosshair, PointingHand };

// What the overlay reports to its view. Points are the view's (origin bottom-left, y up).
class OverlayView {
 public:
  virtual ~OverlayView() = default;
  virtual void joined(Point pointer) = 0;  // the window is shown; where the pointer is
  virtual void mouseMoved(Point location) = 0;
  virtual void flagsChanged(bool shift) = 0;
  virtual void mouseDown(Point location, bool shift) = 0;
  virtual void mouseDragged(Point location) = 0;
  virtual void mouseUp(Point location) = 0;
  virtual void rightMouseDown() = 0;
  virtual void keyDown(Key key, bool isRepeat) = 0;
  virtual void keyUp(Key key) = 0;
  virtual CursorShape cursor() const = 0;
  virtual void draw(Canvas& canvas) = 0;
};

class OverlayWindow {
 public:
  // Shows a window over `frame` (X root coordinates, pixels) with `still` scaled to fill it,
  // takes the keyboard and the pointer and hands their events to `view`, which must outlive it.
  static std::unique_ptr<OverlayWindow> show(const Rect& frame, PixelBufferRef still, OverlayView& view);
  virtual ~OverlayWindow() = default;
  // Orders the window out (it is gone once this object is).
  virtual void orderOut() = 0;
};

class UiApplication {
 public:
  // Makes the toolkit's application when there is none yet; false when no display is reachable.
  static bool ensure();
  // Runs the toolkit's event loop until `quit()`.
  static void run();
  static void quit();
  // Runs `work` on the toolkit's loop after the current event.
  static void later(std::function<void()> work);
  // The pointer in X root coordinates (pixels), or none without a display.
  static std::optional<Point> pointerLocation();
};

}  // namespace platform::ui
