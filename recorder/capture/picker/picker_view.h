// PickerView: the window and area picker's view: it follows the mouse and keys over the frozen
// display, keeps the current drag, and draws the dimming, the highlighted window, the selection,
// guides, pixel loupe and labels on top of the still. `done` is called exactly once with the
// user's choice.
//
// Coordinates: view points, origin at the display's bottom-left corner, y up.
// Threading: the main thread (the overlay's).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/overlay_window.h"
#include "recorder/capture/picker/capture_pick.h"

namespace recorder {

class PickerView final : public platform::ui::OverlayView {
 public:
  // A window that can be clicked, in view points, front-most first in a list.
  struct Window {
    uint32_t id = 0;
    platform::Rect rect;
  };

  PickerView(platform::PixelBufferRef frozen, platform::Size bounds, std::vector<Window> windows, bool windowMode,
             bool recording, std::function<void(capture_overlay::Pick)> done);

  // The current drag rectangle cut to the view, or none when it is under 4 points either way.
  std::optional<platform::Rect> selection() const;
  bool windowMode() const { return windowMode_; }
  bool finished() const { return finished_; }

  // The size label's text for `selection`, in still pixels ("201 × 100").
  std::string size(const platform::Rect& selection) const;

  void joined(platform::Point pointer) override;
  void mouseMoved(platform::Point location) override;
  void flagsChanged(bool shift) override;
  void mouseDown(platform::Point location, bool shift) override;
  void mouseDragged(platform::Point location) override;
  void mouseUp(platform::Point location) override;
  void rightMouseDown() override;
  void keyDown(platform::ui::Key key, bool isRepeat) override;
  void keyUp(platform::ui::Key key) override;
  platform::ui::CursorShape cursor() const override;
  void draw(platform::ui::Canvas& canvas) override;

 private:
  const Window* hovered() const;
  void finish(capture_overlay::Pick pick);
  double pixelsPerPoint() const;
  void highlight(platform::ui::Canvas& canvas, const platform::Rect& rect, bool strong) const;
  void guides(platform::ui::Canvas& canvas, platform::Point at) const;
  void loupe(platform::ui::Canvas& canvas, platform::Point at) const;
  void label(platform::ui::Canvas& canvas, const std::string& text, platform::Point at, bool centred) const;

  platform::PixelBufferRef frozen_;
  platform::Size bounds_;
  std::vector<Window> windows_;
  bool windowMode_;
  bool recording_;
  std::function<void(capture_overlay::Pick)> done_;
  std::optional<platform::Point> start_;
  std::optional<platform::Point> current_;
  std::optional<platform::Point> pointer_;
  bool moving_ = false;
  bool square_ = false;
  bool finished_ = false;
};

}  // namespace recorder
