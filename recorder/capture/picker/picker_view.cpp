#include "recorder/capture/picker/picker_view.h"

#include <algorithm>
#include <cmath>

namespace recorder {

using platform::Point;
using platform::Rect;
using platform::ui::Color;
using platform::ui::CursorShape;
using platform::ui::Key;

namespace {
constexpr double kMinimumDrag = 4;
constexpr double kLoupeBox = 112;
constexpr int kLoupePixels = 15;
constexpr double kLabelPoints = 11;
const Color kTint{0.32, 0.56, 1.0, 1};

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
  double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Rect inset(const Rect& r, double d) { return {r.x + d, r.y + d, r.width - 2 * d, r.height - 2 * d}; }

std::string rounded(double v) { return std::to_string(static_cast<long long>(std::round(v))); }
}  // namespace

PickerView::PickerView(platform::PixelBufferRef frozen, platform::Size bounds, std::vector<Window> windows,
                       bool windowMode, bool recording, std::function<void(capture_overlay::Pick)> done)
    : frozen_(std::move(frozen)),
      bounds_(bounds),
      windows_(std::move(windows)),
      windowMode_(windowMode),
      recording_(recording),
      done_(std::move(done)) {}

std::optional<Rect> PickerView::selection() const {
  if (!start_ || !current_) return std::nullopt;
  double dx = std::abs(start_->x - current_->x), dy = std::abs(start_->y - current_->y);
  double w = dx, h = dy;
  if (square_) w = h = std::max(dx, dy);
  // The rectangle grows from the start point toward the pointer.
  double x = current_->x < start_->x ? start_->x - w : start_->x;
  double y = current_->y < start_->y ? start_->y - h : start_->y;
  auto cut = intersection({x, y, w, h}, {0, 0, bounds_.width, bounds_.height});
  if (!cut || cut->width < kMinimumDrag || cut->height < kMinimumDrag) return std::nullopt;
  return cut;
}

double PickerView::pixelsPerPoint() const {
  return (frozen_ ? frozen_->width() : bounds_.width) / std::max(bounds_.width, 1.0);
}

std::string PickerView::size(const Rect& s) const {
  const double f = pixelsPerPoint();
  return rounded(s.width * f) + " × " + rounded(s.height * f);
}

const PickerView::Window* PickerView::hovered() const {
  if (!pointer_) return nullptr;
  for (const auto& w : windows_) {
    if (w.rect.contains(*pointer_)) return &w;
  }
  return nullptr;
}

void PickerView::joined(Point pointer) { pointer_ = pointer; }

void PickerView::mouseMoved(Point location) { pointer_ = location; }

void PickerView::flagsChanged(bool shift) { square_ = shift; }

void PickerView::mouseDown(Point location, bool shift) {
  pointer_ = location;
  square_ = shift;
  if (!windowMode_) start_ = current_ = location;
}

void PickerView::mouseDragged(Point location) {
  if (!windowMode_) {
    if (moving_ && start_ && current_) {
      // Space held: the whole rectangle follows the pointer and keeps its size.
      start_ = Point{start_->x + location.x - current_->x, start_->y + location.y - current_->y};
    }
    current_ = location;
  }
  pointer_ = location;
}

void PickerView::mouseUp(Point location) {
  auto s = windowMode_ ? std::nullopt : selection();
  if (s) {
    finish(capture_overlay::AreaPick{*s});
    return;
  }
  // A click, or a drag under 4 points: the window under the pointer, else the whole screen.
  for (const auto& w : windows_) {
    if (w.rect.contains(location)) {
      finish(capture_overlay::WindowPick{w.id, w.rect});
      return;
    }
  }
  finish(capture_overlay::ScreenPick{});
}

void PickerView::rightMouseDown() { finish(capture_overlay::CancelPick{}); }

void PickerView::keyDown(Key key, bool isRepeat) {
  switch (key) {
    case Key::Return:
    case Key::KeypadEnter:
      if (auto s = selection()) {
        finish(capture_overlay::AreaPick{*s});
      } else {
        finish(capture_overlay::ScreenPick{});
      }
      break;
    case Key::Space:
      // Once a drag has begun Space only moves the rectangle; before it, it switches the mode.
      if (start_) {
        moving_ = true;
      } else if (!isRepeat) {
        windowMode_ = !windowMode_;
      }
      break;
    case Key::Escape: finish(capture_overlay::CancelPick{}); break;
    case Key::LeftArrow:
    case Key::RightArrow:
    case Key::Other: break;
  }
}

void PickerView::keyUp(Key key) {
  if (key == Key::Space) moving_ = false;
}

CursorShape PickerView::cursor() const {
  if (finished_) return CursorShape::Arrow;
  return windowMode_ ? CursorShape::PointingHand : CursorShape::Crosshair;
}

void PickerView::finish(capture_overlay::Pick pick) {
  if (finished_) return;  // the first decisive event wins
  finished_ = true;
  done_(std::move(pick));
}

// ---- drawing ----

void PickerView::draw(platform::ui::Canvas& canvas) {
  const Rect bounds{0, 0, bounds_.width, bounds_.height};
  const Window* hover = hovered();
  if (windowMode_) {
    canvas.fill(bounds, Color::black(0.4), hover ? std::optional<Rect>(hover->rect) : std::nullopt);
    if (hover) highlight(canvas, hover->rect, true);
    label(canvas,
          recording_
              ? "Click a window to record it  ·  Space: drag an area instead  ·  Return: whole screen  ·  Esc: cancel"
              : "Click a window  ·  Space: drag an area instead  ·  Esc: cancel",
          {bounds.width / 2, bounds.minY() + 48}, true);
    return;
  }
  if (auto s = selection()) {
    canvas.fill(bounds, Color::black(0.4), *s);
    canvas.stroke(inset(*s, 0.5), Color::white(0.95), 1);
    double below = s->minY() - 26;
    label(canvas, size(*s), {s->minX(), below >= 4 ? below : s->minY() + 6}, false);
  } else {
    canvas.fill(bounds, Color::black(0.15));
    if (hover) highlight(canvas, hover->rect, false);
    if (pointer_) guides(canvas, *pointer_);
    label(canvas,
          recording_ ? "Click a window or drag an area to record  ·  Return: whole screen  ·  Esc: cancel"
                     : "Drag an area or click a window  ·  Shift: square  ·  Space: windows  ·  Esc: cancel",
          {bounds.width / 2, bounds.minY() + 48}, true);
  }
  if (pointer_) loupe(canvas, *pointer_);
}

void PickerView::highlight(platform::ui::Canvas& canvas, const Rect& rect, bool strong) const {
  canvas.fill(rect, kTint.withAlpha(strong ? 0.18 : 0.1));
  canvas.stroke(inset(rect, 1), kTint.withAlpha(strong ? 1 : 0.55), strong ? 2 : 1);
}

void PickerView::guides(platform::ui::Canvas& canvas, Point at) const {
  const double x = std::round(at.x) + 0.5, y = std::round(at.y) + 0.5;
  canvas.line({x, 0}, {x, bounds_.height}, Color::white(0.35), 1);
  canvas.line({0, y}, {bounds_.width, y}, Color::white(0.35), 1);
}

void PickerView::label(platform::ui::Canvas& canvas, const std::string& text, Point at, bool centred) const {
  const auto measured = canvas.measure(text, kLabelPoints);
  Rect box{centred ? at.x - measured.width / 2 - 8 : at.x, at.y, measured.width + 16, measured.height + 8};
  canvas.fillRounded(box, 6, Color::black(0.72));
  canvas.text(text, {box.x + 8, box.y + 4}, kLabelPoints, Color::white());
}

void PickerView::loupe(platform::ui::Canvas& canvas, Point p) const {
  if (!frozen_) return;
  const double f = pixelsPerPoint();
  // The source square in still pixels (top-left origin) around the pointer, cut to the still.
  const int sx = static_cast<int>(std::floor(f * p.x)) - kLoupePixels / 2;
  const int sy = static_cast<int>(std::floor(f * (bounds_.height - p.y))) - kLoupePixels / 2;
  const int cx0 = std::max(sx, 0), cy0 = std::max(sy, 0);
  const int cx1 = std::min(sx + kLoupePixels, frozen_->width()), cy1 = std::min(sy + kLoupePixels, frozen_->height());
  if (cx1 <= cx0 || cy1 <= cy0) return;
  const double cropW = cx1 - cx0, cropH = cy1 - cy0;

  // The box opens below and to the right of the pointer, and flips near the right and bottom.
  double bx = p.x + 24;
  if (bounds_.width - 8 < p.x + 24 + kLoupeBox) bx = p.x - 24 - kLoupeBox;
  double by = p.y - 24 - kLoupeBox;
  if (by < 8) by = p.y + 24;
  const Rect box{bx, by, kLoupeBox, kLoupeBox};
  canvas.fillRounded(box, 12, Color::grey(0.1), platform::ui::Shadow{{0, -3}, 12, Color::black(0.5)});

  // Keep the pixel under the pointer in the box's centre at the still's edges: the missing
  // pixels of a cut square stay empty.
  const double cell = kLoupeBox / kLoupePixels;
  double ox = box.x + (sx < 0 ? -sx * cell : 0);
  double oy = box.y + (sy >= 0 ? (kLoupePixels - cropH) * cell : 0);
  canvas.pixels(*frozen_, {double(cx0), double(cy0), cropW, cropH}, {ox, oy, cropW * cell, cropH * cell}, box, 12);

  const double mx = box.x + box.width / 2, my = box.y + box.height / 2;
  canvas.stroke({mx - cell / 2, my - cell / 2, cell, cell}, Color::white(0.9), 1);
  canvas.strokeRounded(box, 12, Color::white(0.25), 1);
  label(canvas, rounded(f * p.x) + ", " + rounded(f * (bounds_.height - p.y)), {box.x + box.width / 2, box.minY() - 26},
        true);
}

}  // namespace recorder
