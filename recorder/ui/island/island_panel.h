// IslandPanel: the floating panel (820 × 120 pt) that carries the island near the bottom right
// of the visible frame of the screen being recorded, where the user last dragged it
// ("islandOffset"). `present` shows it on a display (a panel already up stays where it is);
// `dismiss` lets the island spring away and orders the panel out 0.32 s later unless it is
// presented again in between. While up it draws the controller's state (ten times a second, and
// thirty while something moves or the camera previews), sends the controls' clicks to the
// controller and opens the source menus.
//
// Threading: the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/media/image/scaler.h"
#include "platform/ui/floating_panel.h"
#include "recorder/ui/island/island_view.h"

namespace recorder {

class IslandPanel final : public platform::ui::PanelView {
 public:
  // Null without a toolkit application.
  static std::unique_ptr<IslandPanel> make(RecorderController& controller, platform::MainLoop& loop);
  void present(uint32_t displayID);
  void dismiss();
  bool shown() const { return shown_; }

  void draw(platform::ui::Canvas& canvas) override;
  void mouseDown(platform::Point location) override;
  void pressed(std::optional<platform::Point> location) override;
  std::string tooltip(platform::Point location) override;
  std::optional<std::vector<RoundedRect>> shape() const override;

  // The view's inputs from the controller now (the camera picture aside).
  static island::IslandState state(RecorderController& controller, bool discardArmed);

 private:
  IslandPanel(RecorderController& controller, platform::MainLoop& loop);
  double now() const;
  void tick();
  void openMenu(island::Control control);
  platform::PixelBufferRef cameraPicture();

  RecorderController& controller_;
  platform::MainLoop& loop_;
  island::IslandView view_;
  island::DiscardButton discard_;
  std::unique_ptr<platform::ui::FloatingPanel> window_;
  std::optional<platform::Rect> area_;  // the visible frame the panel was placed on
  std::optional<island::Mode> lastMode_;
  bool shown_ = false;
  uint64_t hideGeneration_ = 0;
  uint64_t ticks_ = 0;
  platform::QueueTimer frames_;
  // The camera bubble's picture, made from the source's latest frame when it changes.
  platform::PixelBufferRef lastFrame_;
  platform::PixelBufferRef picture_;
  platform::Scaler scaler_;
  platform::Lifetime life_;  // last: the spring-in and the order-out after 0.32 s end with the panel
};

}  // namespace recorder
