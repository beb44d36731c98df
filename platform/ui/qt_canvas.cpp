#include "platform/ui/qt_canvas.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace platform::ui {

namespace {

QColor qColor(Color c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

// The monospaced-digit medium font of the overlays.
QFont digitsFont(double points) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(int(points + 0.5));
  f.setWeight(QFont::Medium);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFont systemFont(const Font& font) {
  QFont f = QGuiApplication::font();
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(int(font.points + 0.5));
  switch (font.weight) {
    case Font::Weight::Regular: f.setWeight(QFont::Normal); break;
    case Font::Weight::Medium: f.setWeight(QFont::Medium); break;
    case Font::Weight::Semibold: f.setWeight(QFont::DemiBold); break;
    case Font::Weight::Bold: f.setWeight(QFont::Bold); break;
  }
  return f;
}

}  // namespace

QtCanvas::QtCanvas(QPainter& painter, double height) : p_(painter), height_(height) {
  p_.setRenderHint(QPainter::Antialiasing, true);
  p_.setRenderHint(QPainter::TextAntialiasing, true);
}

void QtCanvas::pushLayer(const Layer& layer) {
  p_.save();
  // In Qt's top-left coordinates: move, then scale (and mirror) about the anchor.
  const QPointF anchor(layer.anchor.x, height_ - layer.anchor.y);
  p_.translate(layer.offset.x, -layer.offset.y);
  p_.translate(anchor);
  p_.scale(layer.mirrored ? -layer.scale : layer.scale, layer.scale);
  p_.translate(-anchor);
  p_.setOpacity(p_.opacity() * std::clamp(layer.opacity, 0.0, 1.0));
  if (layer.clip) {
    QPainterPath path;
    path.addRoundedRect(flip(*layer.clip), layer.clipRadius, layer.clipRadius);
    p_.setClipPath(path, Qt::IntersectClip);
  }
}

void QtCanvas::popLayer() { p_.restore(); }

QRectF QtCanvas::flip(const Rect& r) const { return QRectF(r.minX(), height_ - r.maxY(), r.width, r.height); }

QPen QtCanvas::pen(Color color, double lineWidth) const {
  QPen p(qColor(color), lineWidth);
  p.setCapStyle(Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  return p;
}

void QtCanvas::fill(const Rect& area, Color color, const std::optional<Rect>& cutout) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.addRect(flip(area));
  if (cutout) path.addRect(flip(*cutout));
  p_.fillPath(path, qColor(color));
}

void QtCanvas::fillRounded(const Rect& box, double radius, Color color, const std::optional<Shadow>& shadow) {
  if (shadow) {
    // A soft shadow: rings of falling opacity spread over the blur radius.
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
      double spread = shadow->blur * i / steps;
      Rect r{box.x + shadow->offset.x - spread / 2, box.y + shadow->offset.y - spread / 2, box.width + spread,
             box.height + spread};
      QPainterPath ring;
      ring.addRoundedRect(flip(r), radius + spread / 2, radius + spread / 2);
      p_.fillPath(ring, qColor(shadow->color.withAlpha(shadow->color.alpha / steps)));
    }
  }
  QPainterPath path;
  path.addRoundedRect(flip(box), radius, radius);
  p_.fillPath(path, qColor(color));
}

void QtCanvas::stroke(const Rect& rect, Color color, double lineWidth) {
  p_.setPen(QPen(qColor(color), lineWidth));
  p_.setBrush(Qt::NoBrush);
  p_.drawRect(flip(rect));
}

void QtCanvas::strokeRounded(const Rect& box, double radius, Color color, double lineWidth) {
  p_.setPen(QPen(qColor(color), lineWidth));
  p_.setBrush(Qt::NoBrush);
  p_.drawRoundedRect(flip(box), radius, radius);
}

void QtCanvas::line(Point from, Point to, Color color, double lineWidth) {
  p_.setPen(QPen(qColor(color), lineWidth));
  p_.drawLine(QPointF(from.x, height_ - from.y), QPointF(to.x, height_ - to.y));
}

Size QtCanvas::measure(const std::string& text, double points) {
  QFontMetricsF metrics(digitsFont(points));
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void QtCanvas::text(const std::string& text, Point origin, double points, Color color) {
  QFont f = digitsFont(points);
  QFontMetricsF metrics(f);
  p_.setFont(f);
  p_.setPen(qColor(color));
  // `origin` is the bottom-left of the text box; Qt draws from the baseline.
  p_.drawText(QPointF(origin.x, height_ - origin.y - metrics.descent()), QString::fromStdString(text));
}

Size QtCanvas::measure(const std::string& text, const Font& font) {
  QFontMetricsF metrics(systemFont(font));
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void QtCanvas::text(const std::string& text, Point origin, const Font& font, Color color) {
  QFont f = systemFont(font);
  QFontMetricsF metrics(f);
  p_.setFont(f);
  p_.setPen(qColor(color));
  p_.drawText(QPointF(origin.x, height_ - origin.y - metrics.descent()), QString::fromStdString(text));
}

void QtCanvas::fillEllipse(const Rect& box, Color color) {
  p_.setPen(Qt::NoPen);
  p_.setBrush(qColor(color));
  p_.drawEllipse(flip(box));
}

void QtCanvas::strokeEllipse(const Rect& box, Color color, double lineWidth) {
  p_.setPen(QPen(qColor(color), lineWidth));
  p_.setBrush(Qt::NoBrush);
  // An inner border: the stroke stays inside the box.
  const double inset = lineWidth / 2;
  p_.drawEllipse(flip({box.x + inset, box.y + inset, box.width - 2 * inset, box.height - 2 * inset}));
}

void QtCanvas::fillHorizontalGradient(const Rect& area, const std::vector<Color>& colors) {
  if (colors.empty()) return;
  const QRectF r = flip(area);
  QLinearGradient g(r.topLeft(), r.topRight());
  for (size_t i = 0; i < colors.size(); ++i)
    g.setColorAt(colors.size() == 1 ? 0 : double(i) / double(colors.size() - 1), qColor(colors[i]));
  p_.fillRect(r, g);
}

void QtCanvas::fillRoundedVerticalGradient(const Rect& box, double radius, Color top, Color bottom) {
  const QRectF r = flip(box);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, qColor(top));
  g.setColorAt(1, qColor(bottom));
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p_.fillPath(path, g);
}

void QtCanvas::fillRadialGradient(const Rect& area, Point center, double radius, Color inner, Color outer) {
  QRadialGradient g(QPointF(center.x, height_ - center.y), radius);
  g.setColorAt(0, qColor(inner));
  g.setColorAt(1, qColor(outer));
  p_.fillRect(flip(area), g);
}

void QtCanvas::strokeRoundedDashed(const Rect& box, double radius, Color color, double lineWidth, double on,
                                   double off) {
  QPen dashed(qColor(color), lineWidth);
  dashed.setDashPattern({on / lineWidth, off / lineWidth});  // in units of the pen's width
  p_.setPen(dashed);
  p_.setBrush(Qt::NoBrush);
  p_.drawRoundedRect(flip(box), radius, radius);
}

void QtCanvas::polyline(const std::vector<Point>& points, Color color, double lineWidth) {
  if (points.size() < 2) return;
  QPainterPath path(QPointF(points[0].x, height_ - points[0].y));
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, height_ - points[i].y);
  p_.setPen(pen(color, lineWidth));
  p_.setBrush(Qt::NoBrush);
  p_.drawPath(path);
}

void QtCanvas::pixels(const PixelBuffer& image, const Rect& source, const Rect& target, const Rect& clip,
                      double clipRadius) {
  QImage still(image.data(), image.width(), image.height(), image.stride(), QImage::Format_RGB32);
  p_.save();
  QPainterPath path;
  path.addRoundedRect(flip(clip), clipRadius, clipRadius);
  p_.setClipPath(path, Qt::IntersectClip);
  p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p_.drawImage(flip(target), still, QRectF(source.x, source.y, source.width, source.height));
  p_.restore();
}

}  // namespace platform::ui
