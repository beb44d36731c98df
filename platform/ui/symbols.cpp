#include "platform/ui/symbols.h"

#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace platform::ui {

namespace {

// Points of a circle's arc from angle `from` to `to` (radians, counter-clockwise from +x).
std::vector<Point> arc(Point centre, double radius, double from, double to, int steps = 24) {
  std::vector<Point> points;
  for (int i = 0; i <= steps; ++i) {
    const double a = from + (to - from) * i / steps;
    points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
  }
  return points;
}

struct Box {
  Canvas& c;
  Rect b;
  Color color;
  Point at(double fx, double fy) const { return {b.x + fx * b.width, b.y + fy * b.height}; }
  double w() const { return b.width; }
  double h() const { return b.height; }
  Rect inner(double fx, double fy, double fw, double fh) const {
    return {b.x + fx * b.width, b.y + fy * b.height, fw * b.width, fh * b.height};
  }
  Point centre() const { return at(0.5, 0.5); }
  double r() const { return std::min(b.width, b.height) / 2; }
  void check(Color ink, double lineWidth) const {
    c.polyline({at(0.3, 0.5), at(0.45, 0.34), at(0.72, 0.66)}, ink, lineWidth);
  }
};

using Drawing = std::function<void(const Box&)>;

// A line across the box from top left to bottom right.
void slash(const Box& s) { s.c.line(s.at(0.08, 0.95), s.at(0.92, 0.05), s.color, 1.5); }

// A loudspeaker in the left half of the box.
void speaker(const Box& s) {
  s.c.fillRounded(s.inner(0, 0.35, 0.22, 0.3), 1, s.color);
  s.c.polyline({s.at(0.2, 0.35), s.at(0.48, 0.1), s.at(0.48, 0.9), s.at(0.2, 0.65)}, s.color, 1.4);
  s.c.fillRounded(s.inner(0.2, 0.3, 0.2, 0.4), 1, s.color);
}

const std::map<std::string, Drawing>& drawings() {
  static const std::map<std::string, Drawing> all = [] {
    std::map<std::string, Drawing> m = {
        {"list.bullet",
         [](const Box& s) {
           for (int i = 0; i < 3; ++i) {
             const double fy = 0.8 - i * 0.3;
             s.c.fillEllipse({s.b.x, s.b.y + fy * s.h() - 1.2, 2.4, 2.4}, s.color);
             s.c.line(s.at(0.35, fy), s.at(1.0, fy), s.color, 1.4);
           }
         }},
        {"rectangle", [](const Box& s) { s.c.strokeRounded(s.inner(0, 0.2, 1, 0.6), 2, s.color, 1.3); }},
        {"rectangle.portrait", [](const Box& s) { s.c.strokeRounded(s.inner(0.22, 0, 0.56, 1), 2, s.color, 1.3); }},
        {"video.fill",
         [](const Box& s) {
           s.c.fillRounded(s.inner(0, 0.2, 0.68, 0.6), 2, s.color);
           s.c.polyline({s.at(0.72, 0.5), s.at(1.0, 0.75), s.at(1.0, 0.25), s.at(0.72, 0.5)}, s.color, 1.6);
         }},
        {"mic.fill",
         [](const Box& s) {
           s.c.fillRounded(s.inner(0.32, 0.35, 0.36, 0.65), s.w() * 0.18, s.color);
           s.c.polyline({s.at(0.18, 0.55), s.at(0.22, 0.38), s.at(0.5, 0.25), s.at(0.78, 0.38), s.at(0.82, 0.55)},
                        s.color, 1.2);
           s.c.line(s.at(0.5, 0.25), s.at(0.5, 0.0), s.color, 1.2);
         }},
        {"iphone",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0.25, 0, 0.5, 1), s.w() * 0.1, s.color, 1.6);
           s.c.line(s.at(0.42, 0.9), s.at(0.58, 0.9), s.color, 1.2);
         }},
        {"chevron.down",
         [](const Box& s) {
           s.c.polyline({s.at(0.1, 0.7), s.at(0.5, 0.3), s.at(0.9, 0.7)}, s.color, 1.6);
         }},
        {"chevron.up",
         [](const Box& s) {
           s.c.polyline({s.at(0.1, 0.3), s.at(0.5, 0.7), s.at(0.9, 0.3)}, s.color, 1.6);
         }},
        {"checkmark",
         [](const Box& s) {
           s.c.polyline({s.at(0.1, 0.5), s.at(0.4, 0.2), s.at(0.9, 0.85)}, s.color, 1.8);
         }},
        {"checkmark.circle.fill",
         [](const Box& s) {
           s.c.fillEllipse(s.b, s.color);
           s.check(Color::black(0.75), std::max(1.2, s.w() * 0.12));
         }},
        {"checkmark.circle",
         [](const Box& s) {
           s.c.strokeEllipse(s.b, s.color, 1.2);
           s.check(s.color, 1.2);
         }},
        {"rectangle.dashed.badge.record",
         [](const Box& s) {
           s.c.strokeRoundedDashed(s.inner(0, 0.12, 0.86, 0.7), 2, s.color, 1.3, 2.2, 1.6);
           s.c.fillEllipse(s.inner(0.58, 0.0, 0.42, 0.42), s.color);
         }},
        {"arrow.clockwise.circle.fill",
         [](const Box& s) {
           s.c.fillEllipse(s.b, s.color);
           const Color ink = Color::black(0.75);
           const double r = s.r() * 0.5;
           s.c.polyline(arc(s.centre(), r, M_PI * 0.6, M_PI * 2.25), ink, 1.4);
           const Point tip{s.centre().x + r * std::cos(M_PI * 0.6), s.centre().y + r * std::sin(M_PI * 0.6)};
           s.c.polyline({{tip.x + r * 0.55, tip.y + r * 0.25}, tip, {tip.x + r * 0.25, tip.y - r * 0.55}}, ink, 1.4);
         }},
        {"waveform",
         [](const Box& s) {
           const double heights[] = {0.3, 0.6, 0.95, 0.5, 0.75, 0.35, 0.2};
           for (int i = 0; i < 7; ++i) {
             const double fx = 0.08 + i * 0.14;
             s.c.line(s.at(fx, 0.5 - heights[i] / 2), s.at(fx, 0.5 + heights[i] / 2), s.color, 1.5);
           }
         }},
        {"text.word.spacing",
         [](const Box& s) {
           s.c.line(s.at(0.0, 0.7), s.at(0.38, 0.7), s.color, 1.4);
           s.c.line(s.at(0.62, 0.7), s.at(1.0, 0.7), s.color, 1.4);
           s.c.line(s.at(0.0, 0.3), s.at(0.38, 0.3), s.color, 1.4);
           s.c.line(s.at(0.62, 0.3), s.at(1.0, 0.3), s.color, 1.4);
           s.c.line(s.at(0.5, 0.1), s.at(0.5, 0.9), s.color, 1.0);
         }},
        {"arrow.down.circle",
         [](const Box& s) {
           s.c.strokeEllipse(s.b, s.color, 1.1);
           s.c.line(s.at(0.5, 0.75), s.at(0.5, 0.27), s.color, 1.1);
           s.c.polyline({s.at(0.32, 0.44), s.at(0.5, 0.26), s.at(0.68, 0.44)}, s.color, 1.1);
         }},
        {"terminal",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0, 0.12, 1, 0.76), 2.5, s.color, 1.3);
           s.c.polyline({s.at(0.2, 0.62), s.at(0.36, 0.5), s.at(0.2, 0.38)}, s.color, 1.3);
           s.c.line(s.at(0.44, 0.36), s.at(0.66, 0.36), s.color, 1.3);
         }},
        {"sparkle",
         [](const Box& s) {
           const Point c = s.centre();
           std::vector<Point> star;
           for (int i = 0; i <= 8; ++i) {
             const double a = M_PI / 2 + i * M_PI / 4;
             const double r = (i % 2 ? 0.14 : 0.5) * s.w();
             star.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
           }
           s.c.polyline(star, s.color, 1.4);
         }},
        {"info.circle",
         [](const Box& s) {
           s.c.strokeEllipse(s.b, s.color, 1.1);
           s.c.line(s.at(0.5, 0.22), s.at(0.5, 0.55), s.color, 1.3);
           s.c.fillEllipse({s.at(0.5, 0.72).x - 0.9, s.at(0.5, 0.72).y - 0.9, 1.8, 1.8}, s.color);
         }},
        {"scissors",
         [](const Box& s) {
           s.c.strokeEllipse(s.inner(0.0, 0.0, 0.34, 0.34), s.color, 1.2);
           s.c.strokeEllipse(s.inner(0.66, 0.0, 0.34, 0.34), s.color, 1.2);
           s.c.line(s.at(0.27, 0.3), s.at(0.8, 1.0), s.color, 1.2);
           s.c.line(s.at(0.73, 0.3), s.at(0.2, 1.0), s.color, 1.2);
         }},
        {"link",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0.0, 0.3, 0.58, 0.4), s.h() * 0.2, s.color, 1.4);
           s.c.strokeRounded(s.inner(0.42, 0.3, 0.58, 0.4), s.h() * 0.2, s.color, 1.4);
         }},
        {"macwindow",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0, 0.1, 1, 0.8), 2.5, s.color, 1.3);
           s.c.line(s.at(0, 0.68), s.at(1, 0.68), s.color, 1.1);
           for (int i = 0; i < 3; ++i)
             s.c.fillEllipse({s.at(0.1 + i * 0.1, 0.79).x - 0.8, s.at(0, 0.79).y - 0.8, 1.6, 1.6}, s.color);
         }},
        {"person.crop.circle",
         [](const Box& s) {
           s.c.strokeEllipse(s.b, s.color, 1.1);
           s.c.strokeEllipse(s.inner(0.36, 0.48, 0.28, 0.28), s.color, 1.1);
           s.c.polyline(arc(s.at(0.5, 0.12), s.w() * 0.3, M_PI * 0.2, M_PI * 0.8), s.color, 1.1);
         }},
        {"person.crop.circle.fill",
         [](const Box& s) {
           s.c.fillEllipse(s.b, s.color);
           const Color ink = Color::black(0.7);
           s.c.fillEllipse(s.inner(0.36, 0.48, 0.28, 0.28), ink);
           s.c.polyline(arc(s.at(0.5, 0.12), s.w() * 0.3, M_PI * 0.2, M_PI * 0.8), ink, 1.4);
         }},
        {"arrow.up",
         [](const Box& s) {
           s.c.line(s.at(0.5, 0.1), s.at(0.5, 0.9), s.color, 1.8);
           s.c.polyline({s.at(0.18, 0.58), s.at(0.5, 0.9), s.at(0.82, 0.58)}, s.color, 1.8);
         }},
        {"xmark",
         [](const Box& s) {
           s.c.line(s.at(0.1, 0.1), s.at(0.9, 0.9), s.color, 1.5);
           s.c.line(s.at(0.1, 0.9), s.at(0.9, 0.1), s.color, 1.5);
         }},
        {"exclamationmark.triangle.fill",
         [](const Box& s) {
           s.c.polyline({s.at(0.5, 0.95), s.at(0.02, 0.08), s.at(0.98, 0.08), s.at(0.5, 0.95)}, s.color, 2.2);
           s.c.line(s.at(0.5, 0.65), s.at(0.5, 0.38), s.color, 1.8);
           s.c.fillEllipse({s.at(0.5, 0.2).x - 1.2, s.at(0.5, 0.2).y - 1.2, 2.4, 2.4}, s.color);
         }},
        {"video.slash.fill",
         [](const Box& s) {
           s.c.fillRounded(s.inner(0, 0.2, 0.68, 0.6), 2, s.color);
           s.c.polyline({s.at(0.72, 0.5), s.at(1.0, 0.75), s.at(1.0, 0.25), s.at(0.72, 0.5)}, s.color, 1.6);
           s.c.line(s.at(0.05, 0.95), s.at(0.95, 0.05), s.color, 1.8);
         }},
        {"trash",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0.18, 0, 0.64, 0.78), 1.5, s.color, 1.3);
           s.c.line(s.at(0.05, 0.86), s.at(0.95, 0.86), s.color, 1.3);
           s.c.line(s.at(0.38, 0.98), s.at(0.62, 0.98), s.color, 1.3);
         }},
        {"hand.draw",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0.2, 0.0, 0.56, 0.55), s.w() * 0.18, s.color, 1.2);
           for (int i = 0; i < 3; ++i) s.c.line(s.at(0.3 + i * 0.18, 0.5), s.at(0.3 + i * 0.18, 0.82), s.color, 1.2);
           s.c.polyline({s.at(0.0, 0.9), s.at(0.15, 1.0), s.at(0.3, 0.9)}, s.color, 1.0);
         }},
        {"speaker.wave.2.fill",
         [](const Box& s) {
           speaker(s);
           s.c.polyline({s.at(0.62, 0.35), s.at(0.68, 0.5), s.at(0.62, 0.65)}, s.color, 1.3);
           s.c.polyline({s.at(0.78, 0.2), s.at(0.9, 0.5), s.at(0.78, 0.8)}, s.color, 1.3);
         }},
        {"speaker.slash.fill",
         [](const Box& s) {
           speaker(s);
           slash(s);
         }},
        {"display",
         [](const Box& s) {
           s.c.strokeRounded(s.inner(0, 0.25, 1, 0.65), 1.5, s.color, 1.4);
           s.c.line(s.at(0.5, 0.25), s.at(0.5, 0.08), s.color, 1.4);
           s.c.line(s.at(0.28, 0.05), s.at(0.72, 0.05), s.color, 1.4);
         }},
        {"pause.fill",
         [](const Box& s) {
           s.c.fillRounded(s.inner(0.18, 0, 0.24, 1), 1, s.color);
           s.c.fillRounded(s.inner(0.58, 0, 0.24, 1), 1, s.color);
         }},
        {"play.fill",
         [](const Box& s) {
           // A triangle pointing right, filled with horizontal strokes.
           for (double fy = 0; fy <= 1.0001; fy += 0.05) {
             const double reach = 1 - std::abs(fy - 0.5) * 2;
             s.c.line(s.at(0.12, fy), s.at(0.12 + 0.8 * reach, fy), s.color, 0.6 + s.h() * 0.03);
           }
         }},
    };
    // The microphone crossed out.
    m.emplace("mic.slash.fill", [plain = m.at("mic.fill")](const Box& s) {
      plain(s);
      slash(s);
    });
    return m;
  }();
  return all;
}

}  // namespace

void drawSymbol(Canvas& canvas, const std::string& name, const Rect& box, Color color) {
  const auto& all = drawings();
  if (auto it = all.find(name); it != all.end()) it->second(Box{canvas, box, color});
}

bool hasSymbol(const std::string& name) { return drawings().count(name) != 0; }

}  // namespace platform::ui
