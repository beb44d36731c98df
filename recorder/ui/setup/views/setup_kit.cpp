#include "recorder/ui/setup/views/setup_kit.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/ui/symbols.h"

namespace recorder::onboarding {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Font;
using W = Font::Weight;

namespace {

Color white(double a) { return Color::white(a); }

// Measures like the canvas it wraps and paints nothing.
class MeasuringCanvas final : public Canvas {
 public:
  explicit MeasuringCanvas(Canvas& real) : real_(real) {}
  void fill(const Rect&, Color, const std::optional<Rect>&) override {}
  void fillRounded(const Rect&, double, Color, const std::optional<platform::ui::Shadow>&) override {}
  void stroke(const Rect&, Color, double) override {}
  void strokeRounded(const Rect&, double, Color, double) override {}
  void line(Point, Point, Color, double) override {}
  Size measure(const std::string& text, double points) override { return real_.measure(text, points); }
  void text(const std::string&, Point, double, Color) override {}
  Size measure(const std::string& text, const Font& font) override { return real_.measure(text, font); }
  void text(const std::string&, Point, const Font&, Color) override {}
  void pixels(const platform::PixelBuffer&, const Rect&, const Rect&, const Rect&, double) override {}

 private:
  Canvas& real_;
};

// Row padding of the shared look.
constexpr double kPadX = 14, kPadY = 13, kIconGap = 14;
constexpr double kTextX = kPadX + RowIcon::side + kIconGap;  // 60: where row texts start

const Font kRowTitle{13, W::Semibold};
const Font kRowDetail{11.5, W::Regular};
const Font kStatusWords{12, W::Medium};

double lineHeight(Canvas& c, const Font& f) { return c.measure("Ag", f).height; }

Font buttonFont(const Button& b) {
  switch (b.style) {
    case Button::Style::primary: return {13, W::Semibold};
    case Button::Style::quiet: return {b.compact ? 12.0 : 13.0, W::Medium};
    case Button::Style::pill: return {12, W::Semibold};
  }
  return {};
}

}  // namespace

std::optional<Intent> Hits::at(Point p) const {
  for (auto it = targets.rbegin(); it != targets.rend(); ++it)
    if (it->first.contains(p)) return it->second;
  return std::nullopt;
}

std::optional<Rect> Hits::find(Intent intent) const {
  for (const auto& [area, i] : targets)
    if (i == intent) return area;
  return std::nullopt;
}

DrawContext DrawContext::measuring() const {
  auto measuringCanvas = std::make_shared<MeasuringCanvas>(canvas);
  DrawContext d{*measuringCanvas, nullptr, now, seconds, std::nullopt};
  d.keep = std::move(measuringCanvas);
  return d;
}

void Appearances::beginFrame(double seconds) {
  now_ = seconds;
  settling_ = false;
  for (auto& [key, entry] : entries_) entry.seen = false;
}

void Appearances::endFrame() {
  std::erase_if(entries_, [](const auto& e) { return !e.second.seen; });
}

double Appearances::progress(const std::string& key, double duration) {
  auto [it, added] = entries_.try_emplace(key, Entry{now_, true});
  it->second.seen = true;
  const double t = duration > 0 ? std::clamp((now_ - it->second.since) / duration, 0.0, 1.0) : 1;
  if (t < 1) settling_ = true;
  return 1 - (1 - t) * (1 - t);  // ease out
}

double Appearances::follow(const std::string& key, double target, double duration) {
  // A new value stands settled.
  auto [it, added] = entries_.try_emplace("follow:" + key, Entry{now_ - duration - 1, true, target, target});
  Entry& e = it->second;
  e.seen = true;
  auto shown = [&] {
    const double t = duration > 0 ? std::clamp((now_ - e.since) / duration, 0.0, 1.0) : 1;
    return e.from + (e.to - e.from) * (1 - (1 - t) * (1 - t));
  };
  if (target != e.to) {
    e.from = shown();
    e.to = target;
    e.since = now_;
  }
  if (now_ - e.since < duration) settling_ = true;
  return shown();
}

void withOpacity(DrawContext& ctx, double opacity, const std::function<void()>& draw) {
  const double before = ctx.canvas.opacity();
  ctx.canvas.setOpacity(before * opacity);
  draw();
  ctx.canvas.setOpacity(before);
}

double drawWrapped(DrawContext& ctx, const std::string& text, double x, double top, double width, const Font& font,
                   Color color, double lineSpacing, int maxLines) {
  auto lines = platform::ui::wrapLines(ctx.canvas, text, font, width);
  if (maxLines > 0 && int(lines.size()) > maxLines) {
    lines.resize(size_t(maxLines));
    std::string& last = lines.back();
    while (!last.empty() && ctx.canvas.measure(last + "\u2026", font).width > width) last.pop_back();
    last += "\u2026";
  }
  const double h = lineHeight(ctx.canvas, font);
  double y = top;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) y -= lineSpacing;
    y -= h;
    ctx.canvas.text(lines[i], {x, y}, font, color);
  }
  return top - y;
}

double drawLine(DrawContext& ctx, const std::string& text, double x, double midY, const Font& font, Color color) {
  const Size size = ctx.canvas.measure(text, font);
  ctx.canvas.text(text, {x, midY - size.height / 2}, font, color);
  return size.width;
}

// ---- Buttons and labels ----

Size Button::size(Canvas& c) const {
  const double textW = c.measure(title, buttonFont(*this)).width + (recordDot ? 8 + 7 : 0);
  switch (style) {
    case Style::primary: return {textW + 36, 32};
    case Style::quiet: return compact ? Size{textW + 12, 26} : Size{textW + 20, 32};
    case Style::pill: return {textW + 24, 26};
  }
  return {};
}

void Button::draw(DrawContext& ctx, const Rect& frame) const {
  if (ctx.hits) ctx.hits->add(frame, intent);
  const bool down = ctx.pressed == intent;
  Canvas& c = ctx.canvas;
  double scale = 1;
  Color fillColor = white(0), label = white(1);
  std::optional<Color> border;
  switch (style) {
    case Style::primary:
      scale = down ? 0.97 : 1;
      fillColor = white(down ? 0.75 : 0.95);
      label = Color::black();
      break;
    case Style::quiet: label = white(down ? 0.4 : 0.65); break;
    case Style::pill:
      scale = down ? 0.96 : 1;
      if (prominent) {
        fillColor = white(0.92);
        label = Color::black();
      } else {
        fillColor = white(down ? 0.2 : 0.12);
        border = white(0.1);
      }
      break;
  }
  const Rect box{frame.x + frame.width * (1 - scale) / 2, frame.y + frame.height * (1 - scale) / 2, frame.width * scale,
                 frame.height * scale};
  if (fillColor.alpha > 0) c.fillRounded(box, box.height / 2, fillColor);
  if (border)
    c.strokeRounded({box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1}, box.height / 2 - 0.5, *border, 1);
  Font font = buttonFont(*this);
  font.points *= scale;
  const double textW = c.measure(title, font).width + (recordDot ? (8 + 7) * scale : 0);
  double x = box.x + (box.width - textW) / 2;
  const double midY = box.y + box.height / 2;
  if (recordDot) {
    c.fillEllipse({x, midY - 4 * scale, 8 * scale, 8 * scale}, Palette::red);
    x += (8 + 7) * scale;
  }
  drawLine(ctx, title, x, midY, font, label);
}

double buttonRowWidth(Canvas& c, const std::vector<Button>& buttons, double spacing) {
  double w = 0;
  for (size_t i = 0; i < buttons.size(); ++i) w += buttons[i].size(c).width + (i ? spacing : 0);
  return w;
}

double drawButtonRow(DrawContext& ctx, const std::vector<Button>& buttons, double right, double midY, double spacing) {
  const double total = buttonRowWidth(ctx.canvas, buttons, spacing);
  double x = right - total;
  for (const auto& b : buttons) {
    const Size s = b.size(ctx.canvas);
    b.draw(ctx, {x, midY - s.height / 2, s.width, s.height});
    x += s.width + spacing;
  }
  return total;
}

Size StatusLabel::size(Canvas& c) const { return {kStatusWords.points + 5 + c.measure(title, kStatusWords).width, 14}; }

void StatusLabel::draw(DrawContext& ctx, double x, double midY) const {
  Font font = kStatusWords;
  font.points *= scale;
  drawIconLabel(ctx, icon, title, x, midY, font, color, white(0.75));
}

double drawIconLabel(DrawContext& ctx, const std::string& icon, const std::string& title, double x, double midY,
                     const Font& font, Color iconColor, Color titleColor) {
  const double side = font.points;
  platform::ui::drawSymbol(ctx.canvas, icon, {x, midY - side / 2, side, side}, iconColor);
  return side + 5 + drawLine(ctx, title, x + side + 5, midY, font, titleColor);
}

void drawSpinner(DrawContext& ctx, Point centre) {
  const double start = -ctx.seconds * 2 * M_PI * 1.25;
  std::vector<Point> arc;
  for (int i = 0; i <= 20; ++i) {
    const double a = start + i * (1.5 * M_PI / 20);
    arc.push_back({centre.x + 6.5 * std::cos(a), centre.y + 6.5 * std::sin(a)});
  }
  ctx.canvas.strokeEllipse({centre.x - 8, centre.y - 8, 16, 16}, white(0.15), 2);
  ctx.canvas.polyline(arc, white(1), 2);
}

// ---- Blocks ----

double PageHeader::draw(DrawContext& ctx, double x, double top, double width) const {
  const Font titleFont{26, W::Semibold};
  const double titleH = lineHeight(ctx.canvas, titleFont);
  ctx.canvas.text(title, {x, top - titleH}, titleFont, white(1));
  const double subtitleH =
      drawWrapped(ctx, subtitle, x, top - titleH - 8, width, Font{13.5, W::Regular}, white(0.58), 2);
  return titleH + 8 + subtitleH;
}

double AppMark::draw(DrawContext& ctx, double x, double top) const {
  const double k = side / 44;
  const Rect box{x, top - side, side, side};
  ctx.canvas.fillRoundedVerticalGradient(box, 12 * k, white(0.2), white(0.1));
  ctx.canvas.strokeRounded({box.x + 0.5, box.y + 0.5, side - 1, side - 1}, 12 * k - 0.5, white(0.12), 1);
  const double dot = 14 * k;
  ctx.canvas.fillRounded({box.x + (side - dot) / 2, box.y + (side - dot) / 2, dot, dot}, dot / 2, Palette::red,
                         platform::ui::Shadow{{0, 0}, 6 * k, Palette::red.withAlpha(0.6)});
  return side;
}

void RowIcon::draw(DrawContext& ctx, double x, double top) const {
  ctx.canvas.fillRounded({x, top - side, side, side}, 8, white(lit ? 0.14 : 0.08));
  platform::ui::drawSymbol(ctx.canvas, name, {x + 9, top - side + 9, 14, 14}, white(lit ? 1 : 0.85));
}

double drawCard(DrawContext& ctx, double x, double top, double width, const std::vector<RowDrawing>& rows) {
  DrawContext measure = ctx.measuring();
  double height = 0;
  for (const auto& row : rows) height += row(measure, x, top, width);
  height += double(rows.empty() ? 0 : rows.size() - 1);  // the 1 pt dividers
  const Rect card{x, top - height, width, height};
  ctx.canvas.fillRounded(card, 14, white(0.045));
  ctx.canvas.strokeRounded({card.x + 0.5, card.y + 0.5, width - 1, height - 1}, 13.5, white(0.08), 1);
  double y = top;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) {
      ctx.canvas.fill({x + kTextX, y - 1, width - kTextX - 1, 1}, white(0.07));  // the divider, inside the border
      y -= 1;
    }
    y -= rows[i](ctx, x, y, width);
  }
  return height;
}

// ---- Rows ----

double PermissionRow::draw(DrawContext& ctx, double x, double top, double width) const {
  Canvas& c = ctx.canvas;
  // The trailing element and its width.
  double trailingW = 0;
  std::function<void(double right, double midY)> trailing;
  if (phase == PermissionPhase::done && skipped) {
    trailingW = c.measure("Skipped", kStatusWords).width;
    trailing = [&, trailingW](double right, double midY) {
      drawLine(ctx, "Skipped", right - trailingW, midY, kStatusWords, white(0.45));
    };
  } else if (phase == PermissionPhase::done) {
    const StatusLabel allowed{"checkmark.circle.fill", "Allowed", Palette::green};
    trailingW = allowed.size(c).width;
    trailing = [&, allowed, trailingW](double right, double midY) {
      const double p = ctx.appear("allowed:" + title, 0.35);
      StatusLabel grown = allowed;
      grown.scale = 0.8 + 0.2 * p;
      withOpacity(ctx, p, [&] { grown.draw(ctx, right - trailingW * (1 + grown.scale) / 2, midY); });
    };
  } else if (phase == PermissionPhase::active && actions.busyText) {
    const Font f{12, W::Medium};
    trailingW = 16 + 6 + c.measure(*actions.busyText, f).width;
    trailing = [&, f, trailingW](double right, double midY) {
      drawSpinner(ctx, {right - trailingW + 8, midY});
      drawLine(ctx, *actions.busyText, right - trailingW + 16 + 6, midY, f, white(0.6));
    };
  } else if (phase == PermissionPhase::active && !actions.buttons.empty()) {
    trailingW = buttonRowWidth(c, actions.buttons, 8);
    trailing = [&](double right, double midY) {
      withOpacity(ctx, ctx.appear("actions:" + title, 0.2),
                  [&] { drawButtonRow(ctx, actions.buttons, right, midY, 8); });
    };
  }

  const double textW = width - kTextX - kPadX - (trailingW > 0 ? trailingW + 12 : 0);
  DrawContext measure = ctx.measuring();
  const double titleH = lineHeight(c, kRowTitle);
  const double detailH = drawWrapped(measure, detail, 0, 0, textW, kRowDetail, white(0.5));
  const double textH = titleH + 3 + detailH;
  const double content = std::max(RowIcon::side, textH);
  const double height = kPadY * 2 + content;
  const double midY = top - height / 2;

  auto body = [&] {
    if (phase == PermissionPhase::active)
      c.fillRounded({x + 4, top - height + 4, width - 8, height - 8}, 10,
                    white(0.06 * ctx.appear("active:" + title, 0.2)));
    RowIcon{icon, phase == PermissionPhase::active}.draw(ctx, x + kPadX, midY + RowIcon::side / 2);
    const double textTop = midY + textH / 2;
    const double titleW = c.measure(title, kRowTitle).width;
    c.text(title, {x + kTextX, textTop - titleH}, kRowTitle, white(1));
    if (optional) {
      const Font f{10.5, W::Medium};
      drawLine(ctx, "Optional", x + kTextX + titleW + 6, textTop - titleH / 2, f, white(0.4));
    }
    drawWrapped(ctx, detail, x + kTextX, textTop - titleH - 3, textW, kRowDetail, white(0.5));
    if (trailing) trailing(x + width - kPadX, midY);
  };
  if (phase == PermissionPhase::waiting) {
    withOpacity(ctx, 0.42, body);
  } else {
    body();
  }
  return height;
}

double shimmerPhase(double seconds) {
  const double cycle = std::fmod(std::max(0.0, seconds), 1.1) / 1.1;
  const double eased = 0.5 - 0.5 * std::cos(M_PI * cycle);  // ease in and out
  return -0.3 + 1.3 * eased;
}

double ProgressLine::draw(DrawContext& ctx, double x, double top, double width) const {
  Canvas& c = ctx.canvas;
  const Rect track{x, top - 4, width, 4};
  c.fillRounded(track, 2, white(0.09));
  if (fraction) {
    const double target = std::clamp(*fraction, 0.0, 1.0);
    const double shown = id.empty() ? target : ctx.follow("progress:" + id, target, 0.4);
    const double w = std::max(4.0, width * shown);
    c.fillRounded({x, track.y, w, 4}, 2, white(0.85));
  } else {
    // The shimmer: a highlight 30 % of the track wide sweeping across, clipped to the track.
    const double left = x + shimmerPhase(ctx.seconds) * width;
    const double from = std::max(left, x), to = std::min(left + 0.3 * width, x + width);
    if (to > from) c.fillRounded({from, track.y, to - from, 4}, 2, white(0.5));
  }
  const double labelPoints = 11;
  const double labelH = c.measure("Ag", labelPoints).height;
  c.text(label, {x, top - 4 - 6 - labelH}, labelPoints, white(0.45));
  return 4 + 6 + labelH;
}

double ModelRow::draw(DrawContext& ctx, double x, double top, double width) const {
  Canvas& c = ctx.canvas;
  using K = Status::Kind;
  const double colX = x + kTextX, colW = width - kTextX - kPadX;
  const double titleH = lineHeight(c, kRowTitle);

  // The trailing element, centred on the title's line.
  double trailingW = 0;
  std::function<void(double right, double midY)> trailing;
  std::optional<Button> retryButton;
  switch (status.kind) {
    case K::busy:
      if (status.fraction) {
        const std::string pct = ModelsStatus::percentText(*status.fraction);
        trailingW = c.measure(pct, 12).width;
        trailing = [&, pct, trailingW](double right, double midY) {
          const double h = c.measure(pct, 12).height;
          c.text(pct, {right - trailingW, midY - h / 2}, 12, white(0.7));
        };
        break;
      }
      [[fallthrough]];
    case K::preparing:
      trailingW = 16;
      trailing = [&](double right, double midY) { drawSpinner(ctx, {right - 8, midY}); };
      break;
    case K::note: break;
    case K::failed:
      if (retry) {
        retryButton = Button{"Retry", Button::Style::pill, false, false, *retry};
        trailingW = retryButton->size(c).width;
        trailing = [&, trailingW](double right, double midY) {
          const Size s = retryButton->size(c);
          retryButton->draw(ctx, {right - trailingW, midY - s.height / 2, s.width, s.height});
        };
      }
      break;
    case K::ready: {
      const StatusLabel readyLabel{"checkmark.circle.fill", "Ready", Palette::green};
      trailingW = readyLabel.size(c).width;
      trailing = [&, readyLabel, trailingW](double right, double midY) {
        const double p = ctx.appear("ready:" + title, 0.35);
        StatusLabel grown = readyLabel;
        grown.scale = 0.8 + 0.2 * p;
        withOpacity(ctx, p, [&] { grown.draw(ctx, right - trailingW * (1 + grown.scale) / 2, midY); });
      };
      break;
    }
  }

  const double headTextW = colW - (trailingW > 0 ? trailingW + 12 : 0);
  // The progress area, drawn at a given top (measured first).
  auto area = [&](DrawContext& d, double areaTop) -> double {
    switch (status.kind) {
      case K::busy: return ProgressLine{status.label, status.fraction, title}.draw(d, colX, areaTop, colW);
      case K::preparing: {
        const double elapsed = std::chrono::duration<double>(d.now - status.since).count();
        return ProgressLine{status.label, ModelsStatus::preparingFraction(elapsed, status.seconds), title}.draw(
            d, colX, areaTop, colW);
      }
      case K::note: return drawWrapped(d, status.label, colX, areaTop, colW, kRowDetail, white(0.4));
      // The whole reason: a cut one leaves the user guessing.
      case K::failed: return drawWrapped(d, status.label, colX, areaTop, colW, kRowDetail, Palette::orange);
      case K::ready: return 0;
    }
    return 0;
  };
  DrawContext measure = ctx.measuring();
  const double captionH = drawWrapped(measure, caption, 0, 0, headTextW, kRowDetail, white(0.5));
  const double headH = titleH + 3 + captionH;
  const double areaH = area(measure, 0);
  const double columnH = headH + (areaH > 0 ? 9 + areaH : 0);
  const double height = kPadY * 2 + std::max(RowIcon::side, columnH);

  const double contentTop = top - kPadY;
  RowIcon{icon, false}.draw(ctx, x + kPadX, contentTop);
  c.text(title, {colX, contentTop - titleH}, kRowTitle, white(1));
  drawWrapped(ctx, caption, colX, contentTop - titleH - 3, headTextW, kRowDetail, white(0.5));
  if (trailing) trailing(x + width - kPadX, contentTop - titleH / 2);
  if (areaH > 0) area(ctx, contentTop - headH - 9);
  return height;
}

double InfoRow::draw(DrawContext& ctx, double x, double top, double width) const {
  Canvas& c = ctx.canvas;
  const double titleH = lineHeight(c, kRowTitle);
  const double textW = width - kTextX - kPadX;
  const double contentTop = top - kPadY;
  RowIcon{icon, false}.draw(ctx, x + kPadX, contentTop);
  c.text(title, {x + kTextX, contentTop - titleH}, kRowTitle, white(1));
  const double detailH = drawWrapped(ctx, detail, x + kTextX, contentTop - titleH - 3, textW, kRowDetail, white(0.5));
  return kPadY * 2 + std::max(RowIcon::side, titleH + 3 + detailH);
}

double ConnectRow::draw(DrawContext& ctx, double x, double top, double width) const {
  Canvas& c = ctx.canvas;
  constexpr double padY = 12;
  const Size buttonSize = trailing.size(c);
  const double textW = width - kTextX - kPadX - buttonSize.width - 12;
  const double titleH = lineHeight(c, kRowTitle);
  DrawContext measure = ctx.measuring();
  const double textH = titleH + 3 + drawWrapped(measure, detail, 0, 0, textW, kRowDetail, white(0.5));
  const double height = padY * 2 + std::max({RowIcon::side, textH, buttonSize.height});
  const double midY = top - height / 2;
  RowIcon{icon, false}.draw(ctx, x + kPadX, midY + RowIcon::side / 2);
  const double textTop = midY + textH / 2;
  c.text(title, {x + kTextX, textTop - titleH}, kRowTitle, white(1));
  drawWrapped(ctx, detail, x + kTextX, textTop - titleH - 3, textW, kRowDetail, white(0.5));
  trailing.draw(
      ctx, {x + width - kPadX - buttonSize.width, midY - buttonSize.height / 2, buttonSize.width, buttonSize.height});
  return height;
}

void Keycap::draw(DrawContext& ctx, double x, double top) const {
  Canvas& c = ctx.canvas;
  const Rect face{x, top - height, width, height};
  c.fillRounded(face, 11, Color::black(0), platform::ui::Shadow{{0, -3}, 3, Color::black(0.5)});
  c.fillRoundedVerticalGradient(face, 11, white(0.13), white(0.05));
  c.strokeRounded({face.x + 0.5, face.y + 0.5, width - 1, height - 1}, 10.5, white(0.14), 1);
  // A key's word ("Shift") is set smaller than a single character, so that it fits the cap.
  const Font symbolFont{symbol.size() > 1 ? 16.0 : 22.0, W::Medium}, nameFont{9, W::Medium};
  const Size symbolSize = c.measure(symbol, symbolFont);
  const Size nameSize = name ? c.measure(*name, nameFont) : Size{};
  const double groupH = symbolSize.height + (name ? 2 + nameSize.height : 0);
  const double groupTop = face.y + height / 2 + groupH / 2;
  c.text(symbol, {x + (width - symbolSize.width) / 2, groupTop - symbolSize.height}, symbolFont, white(1));
  if (name) c.text(*name, {x + (width - nameSize.width) / 2, groupTop - groupH}, nameFont, white(0.45));
}

}  // namespace recorder::onboarding
