// QtCanvas: the Canvas on a Qt painter (platform/ui's own; Qt stays inside platform/ui).
#pragma once

#include <QPainter>

#include "platform/ui/canvas.h"

namespace platform::ui {

// Paints the view's bottom-left points on a top-left Qt surface of `height` points.
class QtCanvas final : public Canvas {
 public:
  QtCanvas(QPainter& painter, double height);

  void pushLayer(const Layer& layer) override;
  void popLayer() override;
  void fill(const Rect& area, Color color, const std::optional<Rect>& cutout) override;
  void fillRounded(const Rect& box, double radius, Color color, const std::optional<Shadow>& shadow) override;
  void stroke(const Rect& rect, Color color, double lineWidth) override;
  void strokeRounded(const Rect& box, double radius, Color color, double lineWidth) override;
  void line(Point from, Point to, Color color, double lineWidth) override;
  Size measure(const std::string& text, double points) override;
  void text(const std::string& text, Point origin, double points, Color color) override;
  Size measure(const std::string& text, const Font& font) override;
  void text(const std::string& text, Point origin, const Font& font, Color color) override;
  void fillEllipse(const Rect& box, Color color) override;
  void strokeEllipse(const Rect& box, Color color, double lineWidth) override;
  void fillHorizontalGradient(const Rect& area, const std::vector<Color>& colors) override;
  void setOpacity(double opacity) override { p_.setOpacity(opacity); }
  double opacity() const override { return p_.opacity(); }
  void fillRoundedVerticalGradient(const Rect& box, double radius, Color top, Color bottom) override;
  void fillRadialGradient(const Rect& area, Point center, double radius, Color inner, Color outer) override;
  void strokeRoundedDashed(const Rect& box, double radius, Color color, double lineWidth, double on,
                           double off) override;
  void polyline(const std::vector<Point>& points, Color color, double lineWidth) override;
  void pixels(const PixelBuffer& image, const Rect& source, const Rect& target, const Rect& clip,
              double clipRadius) override;

 private:
  QRectF flip(const Rect& r) const;
  QPen pen(Color color, double lineWidth) const;

  QPainter& p_;
  double height_;
};

}  // namespace platform::ui
