#include "recorder/ui/studio/views/studio_views.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "recorder/ui/studio/style/studio_style.h"

namespace recorder::studio {

namespace {

using platform::Point;
using platform::Rect;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Font;
using W = Font::Weight;

Color white(double a) { return Color::white(a); }

// Text vertically centred on `midY`, starting at `x`; returns its width.
double textAt(Canvas& c, const std::string& s, double x, double midY, const Font& f, Color color) {
  const auto size = c.measure(s, f);
  c.text(s, {x, midY - size.height / 2}, f, color);
  return size.width;
}

// `text` cut short with "…" to fit `width` (whole characters); empty when not even that fits.
std::string shortened(Canvas& c, std::string text, const Font& font, double width) {
  if (c.measure(text, font).width <= width) return text;
  while (!text.empty() && c.measure(text + "\u2026", font).width > width) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
  }
  return text.empty() ? text : text + "\u2026";
}

double pillWidth(Canvas& c, const PillLabel& p) {
  return PillLabel::kLeadingPadding + 12 + 6 + c.measure(p.title, Font{12, W::Medium}).width + (p.chevron ? 6 + 8 : 0) +
         p.trailingPadding();
}

// One capsule label with its left edge at x; returns its width.
double drawPill(Canvas& c, const PillLabel& p, double x, double midY, bool hover, bool enabled) {
  const double w = pillWidth(c, p);
  const Rect box{x, midY - PillLabel::kHeight / 2, w, PillLabel::kHeight};
  const auto base = p.tint ? Color{p.tint->red, p.tint->green, p.tint->blue, 1} : white(1);
  const double disabled = enabled ? 1 : 0.6;
  c.fillRounded(box, PillLabel::kHeight / 2, base.withAlpha(p.backgroundOpacity(hover, enabled) * disabled));
  const Color fg = p.tint ? base.withAlpha(disabled) : white(p.foregroundOpacity(hover, enabled) * disabled);
  double at = x + PillLabel::kLeadingPadding;
  drawSymbol(c, p.icon, {at, midY - 6, 12, 12}, fg);
  at += 12 + 6;
  at += textAt(c, p.title, at, midY, Font{12, W::Medium}, fg);
  if (p.chevron) {
    at += 6;
    drawSymbol(c, p.lit ? "chevron.up" : "chevron.down", {at, midY - 4, 8, 8}, fg.withAlpha(fg.alpha * 0.5));
  }
  return w;
}

void drawPanel(Canvas& c, const DevicePill& pill, double pillX, double panelTop, TopBarLayout& layout) {
  constexpr double width = 280, rowHeight = 28, headerHeight = 22, pad = 6;
  const double rows = pill.empty ? 1 : static_cast<double>(pill.rows.size());
  const double height = pad * 2 + headerHeight + rows * rowHeight;
  const Rect panel{pillX, panelTop - height, width, height};
  layout.panel = panel;
  c.fillRounded(panel, 10, Color{0.16, 0.16, 0.17, 0.98}, platform::ui::Shadow{{0, -4}, 16, Color::black(0.5)});
  c.strokeRounded(panel, 10, white(0.1), 1);
  double y = panel.maxY() - pad;
  textAt(c, pill.header, panel.x + pad + 8, y - 4 - 8, Font{11, W::Semibold}, white(0.45));
  y -= headerHeight;
  if (pill.empty) {
    textAt(c, "None connected", panel.x + pad + 8, y - rowHeight / 2, Font{12, W::Regular}, white(0.45));
    return;
  }
  for (size_t i = 0; i < pill.rows.size(); ++i) {
    const auto& row = pill.rows[i];
    const Rect r{panel.x + pad, y - rowHeight, width - 2 * pad, rowHeight};
    layout.panelRows.push_back(r);
    if (i == 0) c.fillRounded(r, kMenuRowCornerRadius, white(menuRowStyle(true, false).fillOpacity));  // hovered
    const double mid = r.y + rowHeight / 2;
    drawSymbol(c, "checkmark", {r.x + 8, mid - 6, 12, 12}, white(row.checkOpacity()));
    textAt(c, row.title, r.x + 8 + 12 + 8, mid, Font{12.5, row.titleSemibold() ? W::Semibold : W::Medium}, white(0.92));
    y -= rowHeight;
  }
}

}  // namespace

TopBarLayout drawTopBar(Canvas& c, double width, double height, const TopBarContent& content) {
  TopBarLayout layout;
  const double top = height, midY = top - kTopBarHeight / 2;
  c.fill({0, top - kTopBarHeight, width, kTopBarHeight}, Color{0.09, 0.09, 0.1, 1});
  c.line({0, top - kTopBarHeight}, {width, top - kTopBarHeight}, white(0.06), 1);
  // The window's own buttons sit in the 84 points before the title.
  const Color buttonColors[3] = {{1.0, 0.37, 0.34, 1}, {1.0, 0.74, 0.18, 1}, {0.16, 0.79, 0.25, 1}};
  for (int i = 0; i < 3; ++i) {
    layout.windowButtons[i] = {18.0 + i * 20, midY - 6, 12, 12};
    c.fillEllipse(layout.windowButtons[i], buttonColors[i].withAlpha(0.85));
  }
  double x = 84;
  x += textAt(c, "Studio", x, midY, Font{13, W::Semibold}, white(0.88)) + 8;
  const double subtitleX = x;

  const bool enabled = content.bar.wholeBarEnabled();
  const bool devices = content.bar.devicesEnabled();
  // From the right edge: microphone, camera, shape picker, points; 8 points apart.
  auto camera = content.camera, microphone = content.microphone;
  const auto shapes = content.bar.shapeButtons();
  const double notesW = pillWidth(c, content.notes);
  const double right = width - 14;
  std::string subtitle = "Camera and mic";
  const Font subtitleFont{12, W::Regular};
  const double titleEnd = subtitleX + c.measure(subtitle, subtitleFont).width + 20;
  // In a narrow window the shape buttons keep their symbols only, and then the device names are
  // cut short, so that the title and the whole subtitle stay clear of the pills.
  const auto pillsFrom = [&](double pickerWidth) {
    return right - pillWidth(c, microphone.label) - 8 - pillWidth(c, camera.label) - 8 - pickerWidth - 8 - notesW;
  };
  const double compactPickerW =
      4 + double(shapes.size()) * (10 + 14 + 10) + 2 * double(std::max<size_t>(shapes.size(), 1) - 1);
  if (pillsFrom(compactPickerW) < titleEnd) {
    const double over = titleEnd - pillsFrom(compactPickerW);
    for (auto* pill : {&camera, &microphone}) {
      const Font f{12, W::Medium};
      const double titleW = c.measure(pill->label.title, f).width;
      pill->label.title = shortened(c, pill->label.title, f, std::max(24.0, titleW - over / 2));
    }
  }
  const double micW = pillWidth(c, microphone.label), camW = pillWidth(c, camera.label);
  const double micX = right - micW;
  const double camX = micX - 8 - camW;
  std::vector<double> shapeWidths;
  double pickerW = 0;
  const auto layShapes = [&](bool titled) {
    shapeWidths.clear();
    pickerW = 4;
    for (const auto& s : shapes) {
      shapeWidths.push_back(10 + 14 + 10 + (titled ? 5 + c.measure(s.title, Font{12, W::Medium}).width : 0));
      pickerW += shapeWidths.back() + (shapeWidths.size() > 1 ? 2 : 0);
    }
  };
  layShapes(true);
  const bool titledShapes = camX - 8 - pickerW - 8 - notesW >= titleEnd;
  if (!titledShapes) layShapes(false);
  const double pickerX = camX - 8 - pickerW;
  const double notesX = pickerX - 8 - notesW;

  // The subtitle keeps one line and at least 20 points before the pills: it is cut short with "…".
  const double room = notesX - 20 - subtitleX;
  subtitle = shortened(c, subtitle, subtitleFont, room);
  if (!subtitle.empty()) textAt(c, subtitle, subtitleX, midY, subtitleFont, white(0.4));
  layout.notes = {notesX, midY - PillLabel::kHeight / 2, notesW, PillLabel::kHeight};
  drawPill(c, content.notes, notesX, midY, content.pointerOverNotes, enabled && content.bar.notesEnabled());
  const double pickerOpacity = pressStyle(enabled && !content.bar.rolling, false).opacity;
  c.fillRounded({pickerX, midY - 14, pickerW, 28}, 14, white(0.06 * pickerOpacity));
  double sx = pickerX + 2;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const auto& s = shapes[i];
    const Rect r{sx, midY - 12, shapeWidths[i], 24};
    layout.shapes.push_back(r);
    if (s.on) c.fillRounded(r, 12, white(0.13 * pickerOpacity));  // the sliding thumb
    const Color fg = white((s.on ? 0.95 : 0.5) * pickerOpacity);
    drawSymbol(c, s.symbol, {sx + 10, midY - 7, 14, 14}, fg);
    if (titledShapes) textAt(c, s.title, sx + 10 + 14 + 5, midY, Font{12, W::Medium}, fg);
    sx += shapeWidths[i] + 2;
  }
  camera.label.lit = content.open == TopBarContent::OpenPanel::camera;
  microphone.label.lit = content.open == TopBarContent::OpenPanel::microphone;
  layout.camera = {camX, midY - PillLabel::kHeight / 2, camW, PillLabel::kHeight};
  layout.microphone = {micX, midY - PillLabel::kHeight / 2, micW, PillLabel::kHeight};
  drawPill(c, camera.label, camX, midY, false, devices);
  drawPill(c, microphone.label, micX, midY, false, devices);
  if (content.open == TopBarContent::OpenPanel::camera)
    drawPanel(c, camera, std::min(camX, width - 290), top - kTopBarHeight - 4, layout);
  if (content.open == TopBarContent::OpenPanel::microphone)
    drawPanel(c, microphone, std::min(micX, width - 290), top - kTopBarHeight - 4, layout);
  return layout;
}

void drawWaking(Canvas& c, const Rect& area, const StudioWaking& waking, platform::WallTime now, double sweepSeconds) {
  c.fill(area, Color{0.05, 0.05, 0.06, 1});
  const auto sweep = StudioWaking::sweep(area.width, sweepSeconds);
  const Rect band{area.x + sweep.offset, area.y, sweep.width, area.height};
  c.fillHorizontalGradient(band, {white(0), white(0.045), white(0)});
  if (!waking.note()) return;

  const Font titleFont{15, W::Semibold}, hintFont{12, W::Regular};
  const double badge = 140, gap = 18, titleH = c.measure("Ag", titleFont).height;
  const std::string hint = waking.hint(waking.slow(now));
  // The hint wraps at 320 points.
  const std::vector<std::string> lines = platform::ui::wrapLines(c, hint, hintFont, 320);
  const double lineH = c.measure("Ag", hintFont).height;
  const double total = badge + gap + titleH + 5 + lineH * static_cast<double>(lines.size());
  const double cx = area.x + area.width / 2;
  double topY = area.y + area.height / 2 + total / 2;
  const double by = topY - badge / 2;
  for (int i = 0; i < 3; ++i) {
    const auto r = StudioWaking::ring(i, now);
    c.strokeEllipse({cx - r.diameter / 2, by - r.diameter / 2, r.diameter, r.diameter}, white(r.opacity), 1);
  }
  c.fillEllipse({cx - 32, by - 32, 64, 64}, white(0.07));
  c.strokeEllipse({cx - 32, by - 32, 64, 64}, white(0.1), 1);
  // The waking ring: an arc of the spinning ring, drawn as a polyline.
  std::vector<Point> arc;
  for (int k = 0; k <= 24; ++k) {
    const double a = M_PI / 2 - k * (M_PI * 1.2 / 24);
    arc.push_back({cx + 30.75 * std::cos(a), by + 30.75 * std::sin(a)});
  }
  c.polyline(arc, white(0.85), 2.5);
  drawSymbol(c, waking.symbol(), {cx - 12, by - 12, 24, 24}, white(0.9));

  double y = topY - badge - gap;
  const std::string title = waking.title();
  const double tw = c.measure(title, titleFont).width;
  c.text(title, {cx - tw / 2, y - titleH}, titleFont, white(0.92));
  y -= titleH + 5;
  for (const auto& l : lines) {
    const double lw = c.measure(l, hintFont).width;
    c.text(l, {cx - lw / 2, y - lineH}, hintFont, white(0.45));
    y -= lineH;
  }
}

void drawNotesEditor(Canvas& c, const Rect& area, const std::string& text, bool shown) {
  const Color background{0.93, 0.93, 0.94, 1}, label{0.1, 0.1, 0.1, 1}, secondary{0.1, 0.1, 0.1, 0.55},
      tertiary{0.1, 0.1, 0.1, 0.3};
  c.fill(area, background);
  const double pad = 18;
  double y = area.maxY() - pad;
  const Font headline{13, W::Semibold}, caption{10, W::Regular}, body{13, W::Regular};
  const double hh = c.measure("Ag", headline).height;
  c.text("Talking points", {area.x + pad, y - hh}, headline, label);
  y -= hh + 2;
  const std::string help[] = {"One per line. They sit at the top of the Studio stage, near your camera;",
                              "\u2190 and \u2192 move through them while you record."};
  const double ch = c.measure("Ag", caption).height;
  for (const auto& line : help) {
    c.text(line, {area.x + pad, y - ch}, caption, secondary);
    y -= ch;
  }
  y -= 10;
  const double rowH = 24, bottom = area.y + pad;
  const Rect editor{area.x + pad, bottom + rowH + 10, area.width - 2 * pad, y - (bottom + rowH + 10)};
  c.fillRounded(editor, 6, Color::white(1));
  c.strokeRounded({editor.x + 0.5, editor.y + 0.5, editor.width - 1, editor.height - 1}, 6, Color{0, 0, 0, 0.12}, 1);
  const double bh = c.measure("Ag", body).height;
  double ly = editor.maxY() - 6;
  if (text.empty()) {
    for (const char* line : kNotesPlaceholder) {
      c.text(line, {editor.x + 11, ly - bh}, body, tertiary);
      ly -= bh;
    }
  } else {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && ly - bh > editor.y) {
      c.text(line, {editor.x + 6 + 5, ly - bh}, body, label);
      ly -= bh;
    }
  }
  // The row: the toggle and its label, then Done at the right.
  const double mid = bottom + rowH / 2;
  const Rect track{area.x + pad, mid - 8, 28, 16};
  c.fillRounded(track, 8, shown ? Color{0.2, 0.47, 0.96, 1} : Color{0, 0, 0, 0.18});
  c.fillEllipse({shown ? track.maxX() - 15 : track.x + 1, mid - 7, 14, 14}, Color::white(1));
  textAt(c, "Show on the stage", track.maxX() + 8, mid, body, label);
  const double dw = c.measure("Done", body).width + 28;
  const Rect done{area.maxX() - pad - dw, mid - 11, dw, 22};
  c.fillRounded(done, 6, Color{0.2, 0.47, 0.96, 1});
  textAt(c, "Done", done.x + 14, mid, body, Color::white(1));
}

}  // namespace recorder::studio
