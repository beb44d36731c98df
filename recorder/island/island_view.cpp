#include "recorder/island/island_view.h"

#include <cmath>
#include <functional>

namespace recorder::island {

using platform::Point;
using platform::Rect;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Font;

namespace {

const Color kRed{1, 0.23, 0.19};
const Color kOrange{1, 0.62, 0.04};
const Color kGreen{0.2, 0.78, 0.35};

// One item of the row: its width and how it draws at a left edge and vertical centre.
struct Item {
  double width;
  std::function<void(Canvas&, double x, double midY)> draw;
  std::optional<Control> control;
};

void playSymbol(Canvas& c, double cx, double cy, Color color) {
  for (double dy = -5; dy <= 5; dy += 0.5) {
    const double half = 5 - std::abs(dy);
    c.line({cx - 3.5, cy + dy}, {cx - 3.5 + 9 * (half / 5), cy + dy}, color, 0.6);
  }
}

}  // namespace

void IslandView::draw(Canvas& c, const IslandState& s) {
  targets_.clear();
  std::vector<Item> items;
  const Font label{13, Font::Weight::Semibold};
  const Font fadingFont{13, Font::Weight::Medium};
  auto textItem = [&](const std::string& text, const Font& font, Color color, double opacity = 1) {
    const double w = c.measure(text, font).width;
    items.push_back({w, [text, font, color, opacity](Canvas& cv, double x, double midY) {
                       cv.text(text, {x, midY - font.points * 0.62}, font, color.withAlpha(color.alpha * opacity));
                     }});
  };

  // The status label.
  switch (s.mode) {
    case Mode::setup:
      if (s.cameraWarning) {
        textItem(s.cameraWarning->substr(0, 48) + (s.cameraWarning->size() > 48 ? "…" : ""), Font{12, Font::Weight::Medium}, kOrange);
      } else {
        textItem(s.warming ? "Starting…" : "Ready  ⌥⇧N", fadingFont, Color::white(0.85));
      }
      break;
    case Mode::starting:
    case Mode::recording: {
      const bool live = s.mode == Mode::recording && !s.paused;
      items.push_back({8, [live](Canvas& cv, double x, double midY) {
                         cv.fillEllipse({x, midY - 4, 8, 8}, live ? kRed : Color::white(0.35));
                       }});
      if (s.mode == Mode::starting && s.startingNote) {
        textItem(*s.startingNote, fadingFont, Color::white(0.85));
      } else {
        const std::string text = s.mode == Mode::starting ? "0:00" : s.paused ? "Paused" : s.clock;
        textItem(text, label, Color::white(), s.mode == Mode::recording ? 1 : 0.5);
      }
      break;
    }
    case Mode::saving: textItem("Saving…", fadingFont, Color::white(0.85)); break;
    case Mode::done:
      if (s.status && s.status->find("link copied") != std::string::npos) {
        items.push_back({16, [](Canvas& cv, double x, double midY) {
                           cv.fillEllipse({x, midY - 8, 16, 16}, kGreen);
                           cv.polyline({{x + 4, midY}, {x + 7, midY - 3.5}, {x + 12, midY + 3.5}}, Color::white(), 2);
                         }});
      }
      textItem(s.status.value_or("Orvanta Recorder"), fadingFont, Color::white(0.85));
      break;
  }
  // The microphone meter: four bars 3 pt wide, 6 to 15 pt high.
  if (s.microphone && (s.mode == Mode::setup || s.mode == Mode::starting || s.mode == Mode::recording)) {
    const int lit = litBars(s.level);
    items.push_back({4 * 3 + 3 * 2, [lit](Canvas& cv, double x, double midY) {
                       for (int i = 0; i < 4; ++i) {
                         const double h = 6 + 3 * i;
                         cv.fillRounded({x + i * 5, midY - h / 2, 3, h}, 1.5, i < lit ? kGreen.withAlpha(0.9) : Color::white(0.18));
                       }
                     }});
  }
  // Record / stop.
  if (s.mode != Mode::saving && s.mode != Mode::done) {
    const bool live = s.mode == Mode::starting || s.mode == Mode::recording;
    items.push_back({30,
                     [live](Canvas& cv, double x, double midY) {
                       cv.fillEllipse({x, midY - 15, 30, 30}, Color::white(0.12));
                       const double side = live ? 11 : 13;
                       cv.fillRounded({x + 15 - side / 2, midY - side / 2, side, side}, live ? 3 : 6.5, kRed);
                     },
                     Control::record});
  }
  if (s.mode == Mode::recording) {
    const bool paused = s.paused;
    items.push_back({26,
                     [paused](Canvas& cv, double x, double midY) {
                       cv.fillEllipse({x, midY - 13, 26, 26}, Color::white(paused ? 0.2 : 0.1));
                       if (paused) {
                         playSymbol(cv, x + 13, midY, Color::white(0.85));
                       } else {
                         cv.fillRounded({x + 9, midY - 5, 3, 10}, 1, Color::white(0.85));
                         cv.fillRounded({x + 14, midY - 5, 3, 10}, 1, Color::white(0.85));
                       }
                     },
                     Control::pause});
    if (s.discardArmed) {
      const Font f{12, Font::Weight::Semibold};
      const double w = c.measure("Discard", f).width + 20;
      items.push_back({w,
                       [w, f](Canvas& cv, double x, double midY) {
                         cv.fillRounded({x, midY - 12, w, 24}, 12, kRed.withAlpha(0.85));
                         cv.text("Discard", {x + 10, midY - 7}, f, Color::white());
                       },
                       Control::discard});
    } else {
      items.push_back({24,
                       [](Canvas& cv, double x, double midY) {  // a bin
                         const Color ink = Color::white(0.55);
                         cv.line({x + 6, midY + 5}, {x + 18, midY + 5}, ink, 1.5);
                         cv.line({x + 10, midY + 7}, {x + 14, midY + 7}, ink, 1.5);
                         cv.strokeRounded({x + 7.5, midY - 7, 9, 11}, 1.5, ink, 1.5);
                       },
                       Control::discard});
    }
  }
  if (s.mode == Mode::setup) {
    items.push_back({20,
                     [](Canvas& cv, double x, double midY) {
                       const Color ink = Color::white(0.5);
                       cv.line({x + 6, midY - 4}, {x + 14, midY + 4}, ink, 1.6);
                       cv.line({x + 6, midY + 4}, {x + 14, midY - 4}, ink, 1.6);
                     },
                     Control::close});
  }

  double width = 28;
  for (size_t i = 0; i < items.size(); ++i) width += items[i].width + (i ? 12 : 0);
  const Rect capsule{kPanelWidth - 16 - width, 16, width, 52};
  c.fillRounded(capsule, 26, Color::black(0.8), platform::ui::Shadow{{0, -6}, 16, Color::black(0.35)});
  c.strokeRounded(capsule, 26, Color::white(0.09), 1);
  double x = capsule.x + 14;
  const double midY = capsule.y + 26;
  for (const auto& item : items) {
    item.draw(c, x, midY);
    if (item.control) targets_.push_back({Rect{x, capsule.y, item.width, capsule.height}, *item.control});
    x += item.width + 12;
  }
}

std::optional<Control> IslandView::hit(Point p) const {
  for (const auto& [area, control] : targets_)
    if (area.contains(p)) return control;
  return std::nullopt;
}

}  // namespace recorder::island
