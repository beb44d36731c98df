#include "recorder/ui/setup/drag/card_panel.h"

#include <unistd.h>

#include "platform/desktop/applications.h"
#include "platform/ui/app_drag.h"
#include "platform/ui/floating_panel.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/setup/drag/drop_check.h"
#include "recorder/ui/setup/views/drag_card_view.h"

namespace recorder {

std::unique_ptr<CardPanel> CardPanel::make(platform::MainLoop& loop, std::filesystem::path app) {
  std::unique_ptr<CardPanel> card(new CardPanel(loop, std::move(app)));
  if (!card->panel_) return nullptr;
  return card;
}

CardPanel::CardPanel(platform::MainLoop& loop, std::filesystem::path app)
    : loop_(loop), app_(std::move(app)), view_(std::make_unique<onboarding::DragCardView>()) {
  panel_ = platform::ui::FloatingPanel::make(DragToAllow::cardSize, *view_);
  if (!panel_) return;
  panel_->dragsOutAt = [this](platform::Point at) { return view_->dragRow().contains(at); };
  panel_->onDragOut = [this] { dragOut(); };
}

CardPanel::~CardPanel() { close(); }

void CardPanel::show(platform::Point origin, std::function<void()> onDropped, std::function<void()> onClose) {
  onDropped_ = std::move(onDropped);
  view_->onClose = std::move(onClose);
  move(origin);
  panel_->orderFront();
  // The arrow badge bobs while the card is up.
  redraw_ = loop_.scheduleTimer(std::chrono::milliseconds(50), [this] { panel_->redraw(); });
}

void CardPanel::move(platform::Point origin) {
  origin_ = origin;
  panel_->moveTo(origin);
}

void CardPanel::close() {
  redraw_.cancel();
  if (panel_) panel_->orderOut();
}

void CardPanel::dragOut() {
  const auto target = platform::ui::dragFileOut(app_);
  if (!target) return;  // cancelled or refused
  if (!dropCounts(target, platform::DesktopApplications::shared().running(), ::getpid())) {
    trace("drag-to-allow: dropped on " +
          (target->windowClass.empty() ? std::string("the desktop") : target->windowClass) +
          ", not on the settings application");
    return;
  }
  if (onDropped_) onDropped_();
}

}  // namespace recorder
