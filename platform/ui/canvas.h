// Canvas: the drawing surface a view paints on, free of any toolkit's headers. Coordinates are
// the view's points with the origin at the bottom-left corner and y up; the toolkit behind it
// turns them into its own.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"

namespace platform::ui {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  Color withAlpha(double a) const { return {red, green, blue, a}; }
  static Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
  static Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
  static Color grey(double level, double alpha = 1) { return {level, level, level, alpha}; }
};

// A font of the system's sans-serif family.
struct Font {
  enum class Weight { Regular, Medium, Semibold, Bold };
  double points = 13;
  Weight weight = Weight::Regular;
};

struct Shadow {
  Point offset;  // y up
  double blur = 0;
  Color color;
};

// How the drawing inside a layer is placed: moved by `offset`, scaled by `scale` about `anchor`
// (mirrored left to right about it when `mirrored`), at `opacity` of itself, and clipped to the
// rounded rectangle `clip` (in the layer's own points) when given.
struct Layer {
  double opacity = 1;
  double scale = 1;
  Point anchor;
  Point offset;
  bool mirrored = false;
  std::optional<Rect> clip;
  double clipRadius = 0;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Drawing between pushLayer and the matching popLayer goes through `layer`; layers nest. A
  // canvas that only measures or records calls may keep these, which ignore the layer.
  virtual void pushLayer(const Layer& /*layer*/) {}
  virtual void popLayer() {}
  // Fills `area`, leaving `cutout` out (even-odd) when given.
  virtual void fill(const Rect& area, Color color, const std::optional<Rect>& cutout = std::nullopt) = 0;
  virtual void fillRounded(const Rect& box, double radius, Color color,
                           const std::optional<Shadow>& shadow = std::nullopt) = 0;
  virtual void stroke(const Rect& rect, Color color, double lineWidth) = 0;
  virtual void strokeRounded(const Rect& box, double radius, Color color, double lineWidth) = 0;
  virtual void line(Point from, Point to, Color color, double lineWidth) = 0;
  // Text in the monospaced-digit system font of `points`, medium weight; `origin` is the
  // bottom-left corner of its box.
  virtual Size measure(const std::string& text, double points) = 0;
  virtual void text(const std::string& text, Point origin, double points, Color color) = 0;
  // Text in the system font (proportional digits); `origin` is the bottom-left of its box. The
  // defaults fall back to the medium font above.
  virtual Size measure(const std::string& text, const Font& font) { return measure(text, font.points); }
  virtual void text(const std::string& text, Point origin, const Font& font, Color color) {
    this->text(text, origin, font.points, color);
  }
  virtual void fillEllipse(const Rect& box, Color color) {
    fillRounded(box, std::min(box.width, box.height) / 2, color);
  }
  virtual void strokeEllipse(const Rect& box, Color color, double lineWidth) {
    strokeRounded(box, std::min(box.width, box.height) / 2, color, lineWidth);
  }
  // A horizontal gradient across `area` through evenly spaced colours.
  virtual void fillHorizontalGradient(const Rect& area, const std::vector<Color>& colors) {
    if (!colors.empty()) fill(area, colors[colors.size() / 2]);
  }
  // The opacity every later drawing is multiplied by (1 at first).
  virtual void setOpacity(double opacity) { (void)opacity; }
  virtual double opacity() const { return 1; }
  // A rounded box filled with a top-to-bottom gradient from `top` to `bottom`.
  virtual void fillRoundedVerticalGradient(const Rect& box, double radius, Color top, Color bottom) {
    (void)bottom;
    fillRounded(box, radius, top);
  }
  // Fills `area` with a radial gradient from `inner` at `center` to `outer` at `radius` points
  // from it (and beyond).
  virtual void fillRadialGradient(const Rect& area, Point center, double radius, Color inner, Color outer) {
    (void)center, (void)radius, (void)inner;
    fill(area, outer);
  }
  // The outline of a rounded box as dashes of `on` points with gaps of `off` points.
  virtual void strokeRoundedDashed(const Rect& box, double radius, Color color, double lineWidth, double on,
                                   double off) {
    (void)on, (void)off;
    strokeRounded(box, radius, color, lineWidth);
  }
  // An open path through `points` (round caps and joins).
  virtual void polyline(const std::vector<Point>& points, Color color, double lineWidth) {
    for (size_t i = 1; i < points.size(); ++i) line(points[i - 1], points[i], color, lineWidth);
  }
  // Draws the pixels of `image` inside `source` (pixels, top-left origin) into `target`, without
  // interpolation, clipped to the rounded rectangle `clip`.
  virtual void pixels(const PixelBuffer& image, const Rect& source, const Rect& target, const Rect& clip,
                      double clipRadius) = 0;
};

// `text` broken at spaces into lines no wider than `width` in `font` (a word longer than the
// line is broken between characters); explicit line feeds start new lines.
std::vector<std::string> wrapLines(Canvas& canvas, const std::string& text, const Font& font, double width);
// As wrapLines, in as few lines, but as narrow as that many lines allow: the lines come out of
// even length, and the last one does not hold a single word alone.
std::vector<std::string> balancedLines(Canvas& canvas, const std::string& text, const Font& font, double width);

}  // namespace platform::ui
