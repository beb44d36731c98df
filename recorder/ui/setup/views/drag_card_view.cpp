#include "recorder/ui/setup/views/drag_card_view.h"

#include <chrono>
#include <cmath>

#include "platform/ui/symbols.h"
#include "recorder/ui/setup/views/permissions_page.h"

namespace recorder::onboarding {

using platform::Point;
using platform::Rect;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Font;
using W = Font::Weight;

namespace {
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

double DragCardView::nudge(double seconds) {
  // Eases in and out over 0.7 s, then back: +1 pt (down) to −3 pt (up) and back.
  const double t = std::fmod(std::max(0.0, seconds), 1.4) / 0.7;
  const double linear = t <= 1 ? t : 2 - t;
  const double eased = 0.5 - 0.5 * std::cos(M_PI * linear);
  return -1 + 4 * eased;
}

namespace {
constexpr double kCornerRadius = 14;
}

void DragCardView::draw(Canvas& canvas) {
  const double now = steadySeconds();
  if (!shownAt_) shownAt_ = now;
  drawAt(canvas, now - *shownAt_);
}

std::optional<std::vector<platform::ui::PanelView::RoundedRect>> DragCardView::shape() const {
  return std::vector<RoundedRect>{{{0, 0, kWidth, kHeight}, kCornerRadius}};
}

void DragCardView::drawAt(Canvas& c, double seconds) {
  const Rect card{0, 0, kWidth, kHeight};
  c.fillRounded(card, kCornerRadius, Color::grey(0.11));
  c.strokeRounded({0.5, 0.5, kWidth - 1, kHeight - 1}, 13.5, Color::white(0.1), 1);
  DrawContext ctx{c};
  const double left = 14, right = kWidth - 14;
  double top = kHeight - 14;

  // Row 1: the badge, the instruction and the close button.
  const double mid1 = top - 11;
  const double badgeMid = mid1 + nudge(seconds);
  c.fillEllipse({left, badgeMid - 11, 22, 22}, Color{0.94, 0.27, 0.23, 1});
  platform::ui::drawSymbol(c, "arrow.up", {left + 5, badgeMid - 6, 12, 12}, Color::white(1));
  double x = left + 22 + 9;
  const Font plain{13, W::Regular}, bold{13, W::Bold};
  x += drawLine(ctx, "Switch on ", x, mid1, plain, Color::white(0.6));
  x += drawLine(ctx, kAppName, x, mid1, bold, Color::white(1));
  drawLine(ctx, " in the list above", x, mid1, plain, Color::white(0.6));
  close_ = {right - 20, mid1 - 10, 20, 20};
  platform::ui::drawSymbol(c, "xmark", {close_.x + 6, close_.y + 6, 8, 8}, Color::white(0.45));
  top -= 22 + 10;

  // Row 2: the drag row (the whole row starts a drag).
  const double rowH = 8 + 28 + 8;
  dragRow_ = {left, top - rowH, right - left, rowH};
  c.fillRounded(dragRow_, 9, Color::white(0.08));
  c.strokeRoundedDashed({dragRow_.x + 0.5, dragRow_.y + 0.5, dragRow_.width - 1, rowH - 1}, 8.5, Color::white(0.14), 1,
                        4, 3);
  const double mid2 = dragRow_.y + rowH / 2;
  AppMark{28}.draw(ctx, dragRow_.x + 11, mid2 + 14);
  drawLine(ctx, std::string("Not in the list? Drag ") + kAppName + " in", dragRow_.x + 11 + 28 + 10, mid2,
           Font{12.5, W::Medium}, Color::white(0.85));
  platform::ui::drawSymbol(c, "hand.draw", {dragRow_.maxX() - 11 - 13, mid2 - 6.5, 13, 13}, Color::white(0.45));
  top -= rowH + 10;

  // Row 3: the note.
  drawWrapped(ctx, "If the recorder has to restart, setup picks up where you left off.", left, top, right - left,
              Font{11, W::Regular}, Color::white(0.4));
}

std::optional<DragCardView::Control> DragCardView::hit(Point p) const {
  if (close_.contains(p)) return Control::close;
  if (dragRow_.contains(p)) return Control::dragRow;
  return std::nullopt;
}

void DragCardView::mouseDown(Point location) {
  if (hit(location) == Control::close && onClose) onClose();
}

}  // namespace recorder::onboarding
