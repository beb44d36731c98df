// IslandPanel: the floating panel (820 × 120 pt) that carries the island near the bottom right
// of the screen's visible frame, where the user last dragged it ("islandOffset"). `present`
// shows it (a panel already up stays where it is); `dismiss` hides it 0.32 s later unless it is
// presented again in between. While up it redraws from the controller ten times a second (the
// clock and the meter) and sends the controls' clicks to the controller.
//
// Threading: the main loop.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/ui/floating_panel.h"
#include "recorder/island/island_view.h"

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

  // The view's inputs from the controller now.
  static island::IslandState state(RecorderController& controller, bool discardArmed);

 private:
  IslandPanel(RecorderController& controller, platform::MainLoop& loop);
  RecorderController& controller_;
  platform::MainLoop& loop_;
  island::IslandView view_;
  island::DiscardButton discard_;
  std::unique_ptr<platform::ui::FloatingPanel> window_;
  std::optional<platform::Rect> area_;  // the visible frame the panel was placed on
  island::Mode lastMode_ = island::Mode::done;
  bool shown_ = false;
  uint64_t hideGeneration_ = 0;
  platform::QueueTimer redraw_;
};

}  // namespace recorder
