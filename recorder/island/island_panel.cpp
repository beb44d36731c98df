#include "recorder/island/island_panel.h"

#include <chrono>

#include "platform/core/files/user_defaults.h"

namespace recorder {

using island::kPanelHeight;
using island::kPanelWidth;

std::unique_ptr<IslandPanel> IslandPanel::make(RecorderController& controller, platform::MainLoop& loop) {
  std::unique_ptr<IslandPanel> panel(new IslandPanel(controller, loop));
  panel->window_ = platform::ui::FloatingPanel::make({kPanelWidth, kPanelHeight}, *panel);
  if (!panel->window_) return nullptr;
  auto* self = panel.get();
  panel->window_->onMoved = [self](platform::Point topLeft) {
    if (!self->area_ || !self->window_->isVisible()) return;
    const auto& v = *self->area_;
    // Bottom-left frames measured up from the visible frame's bottom.
    island::storeOffset(platform::UserDefaults::standard(), {v.x, 0, v.width, v.height},
                        {topLeft.x, v.y + v.height - topLeft.y - kPanelHeight, kPanelWidth, kPanelHeight});
  };
  return panel;
}

IslandPanel::IslandPanel(RecorderController& controller, platform::MainLoop& loop)
    : controller_(controller), loop_(loop), discard_(loop, [this] {
        if (window_) window_->redraw();
      }) {}

island::IslandState IslandPanel::state(RecorderController& c, bool discardArmed) {
  using Phase = RecorderController::Phase;
  island::IslandState s;
  s.mode = island::mode(c.phase(), c.autoRoll(), c.cameraWarning().has_value());
  s.warming = c.phase() == Phase::warming;
  s.cameraWarning = c.cameraWarning();
  s.startingNote = c.startingNote();
  s.status = c.status();
  s.paused = c.paused();
  if (s.mode == island::Mode::recording) s.clock = island::elapsedText(c.takeSeconds(std::chrono::system_clock::now()));
  s.microphone = c.settings().microphone;
  s.level = c.mic().level.get();
  s.discardArmed = discardArmed;
  return s;
}

void IslandPanel::present(uint32_t) {
  ++hideGeneration_;  // a pending order-out no longer applies
  if (window_->isVisible() && shown_) return;  // a panel that is up stays where it is
  const auto frame = platform::ui::visibleFrame(std::nullopt).value_or(platform::Rect{});
  area_.reset();
  const auto o = island::origin({frame.x, 0, frame.width, frame.height}, island::storedOffset(platform::UserDefaults::standard()));
  window_->moveTo({o.x, frame.y + frame.height - o.y - kPanelHeight});
  area_ = frame;
  window_->orderFront();
  shown_ = true;
  redraw_ = loop_.scheduleTimer(std::chrono::milliseconds(100), [this] {
    const auto mode = island::mode(controller_.phase(), controller_.autoRoll(), controller_.cameraWarning().has_value());
    if (mode != lastMode_) discard_.disarm();  // a change of mode disarms at once
    lastMode_ = mode;
    window_->redraw();
  });
}

void IslandPanel::dismiss() {
  shown_ = false;
  const uint64_t generation = ++hideGeneration_;
  loop_.asyncAfter(std::chrono::milliseconds(320), [this, generation] {
    if (generation != hideGeneration_ || shown_) return;
    redraw_.cancel();
    window_->orderOut();
  });
}

void IslandPanel::draw(platform::ui::Canvas& canvas) { view_.draw(canvas, state(controller_, discard_.armed())); }

void IslandPanel::mouseDown(platform::Point location) {
  const auto control = view_.hit(location);
  if (!control) return;
  switch (*control) {
    case island::Control::record: controller_.recordButton(); break;
    case island::Control::pause: controller_.togglePause(); break;
    case island::Control::discard:
      if (discard_.click()) controller_.cancel();
      break;
    case island::Control::close: controller_.dismiss(); break;
  }
  window_->redraw();
}

}  // namespace recorder
