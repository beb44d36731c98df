// DragCardView: the small card (440 × 132 pt) that floats over the lower edge of the settings
// window while the user switches on Screen Recording: an instruction with a bobbing arrow badge
// and a close button, the drag row that offers the recorder itself for dragging into the list,
// and a note. It draws and reports: a click on the close button calls `onClose`; where the drag
// row lies (`dragRow()`) tells the panel's drag source where a press starts a drag of the app.
//
// Threading: the main thread.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/floating_panel.h"

namespace recorder::onboarding {

class DragCardView final : public platform::ui::PanelView {
 public:
  static constexpr double kWidth = 440, kHeight = 132;
  enum class Control { close, dragRow };

  // Called by the close button.
  std::function<void()> onClose;

  void draw(platform::ui::Canvas& canvas) override;
  // Draws `seconds` after the card came on screen (the arrow badge bobs).
  void drawAt(platform::ui::Canvas& canvas, double seconds);
  void mouseDown(platform::Point location) override;
  std::optional<std::vector<RoundedRect>> shape() const override;

  std::optional<Control> hit(platform::Point location) const;
  platform::Rect dragRow() const { return dragRow_; }
  platform::Rect closeButton() const { return close_; }
  // The badge's offset (points, up) `seconds` after the card came on screen: between −1 and 3.
  static double nudge(double seconds);

 private:
  platform::Rect close_{};
  platform::Rect dragRow_{};
  std::optional<double> shownAt_;
};

}  // namespace recorder::onboarding
