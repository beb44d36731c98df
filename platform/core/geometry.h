// Plain geometry values in points or pixels (doubles; a rectangle's origin is its top-left
// corner unless a caller says otherwise).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return std::min(x, x + width); }
  double minY() const { return std::min(y, y + height); }
  double maxX() const { return std::max(x, x + width); }
  double maxY() const { return std::max(y, y + height); }
  // The same rectangle with a non-negative width and height.
  Rect standardized() const { return {minX(), minY(), maxX() - minX(), maxY() - minY()}; }
  bool isEmpty() const { return width == 0 || height == 0; }
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// `value` truncated to a whole number of pixels, held to [0, 1 << 20]: a NaN, a negative value or
// an absurd one from outside input (a scale of 1e12) never reaches an integer conversion.
inline int64_t wholePixels(double value) {
  if (!(value > 0)) return 0;
  return static_cast<int64_t>(std::min(value, double(int64_t{1} << 20)));
}

}  // namespace platform
