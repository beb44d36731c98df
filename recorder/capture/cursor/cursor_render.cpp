#include "recorder/capture/cursor/cursor_render.h"

#include <algorithm>
#include <cmath>

namespace recorder::CursorRender {

namespace {
constexpr double kFactor = 4;

// Channel `shift` of pixel (x, y), coordinates clamped to the image.
double channel(const platform::CursorImage& image, int x, int y, int shift) {
  x = std::clamp(x, 0, image.width - 1);
  y = std::clamp(y, 0, image.height - 1);
  return double((image.argb[size_t(y) * image.width + x] >> shift) & 0xff);
}
}  // namespace

std::optional<platform::CursorImage> hiRes(const platform::CursorImage& image, platform::Size size) {
  const double w = std::round(size.width * kFactor);
  const double h = std::round(size.height * kFactor);
  if (!(w >= 1 && w <= kMaxSidePx && h >= 1 && h <= kMaxSidePx)) return std::nullopt;
  if (image.width <= 0 || image.height <= 0 || image.argb.size() < size_t(image.width) * image.height)
    return std::nullopt;

  platform::CursorImage out;
  out.width = int(w);
  out.height = int(h);
  out.scale = kFactor;
  out.hotSpot = {image.hotSpot.x / image.scale * kFactor, image.hotSpot.y / image.scale * kFactor};
  out.argb.resize(size_t(out.width) * out.height);
  // Bilinear sampling at pixel centres. The pixels are premultiplied, so mixing channels
  // independently keeps transparent edges free of dark fringes.
  const double sx = double(image.width) / out.width;
  const double sy = double(image.height) / out.height;
  for (int y = 0; y < out.height; ++y) {
    const double fy = (y + 0.5) * sy - 0.5;
    const int y0 = int(std::floor(fy));
    const double ty = fy - y0;
    for (int x = 0; x < out.width; ++x) {
      const double fx = (x + 0.5) * sx - 0.5;
      const int x0 = int(std::floor(fx));
      const double tx = fx - x0;
      uint32_t pixel = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const double top = channel(image, x0, y0, shift) * (1 - tx) + channel(image, x0 + 1, y0, shift) * tx;
        const double bottom = channel(image, x0, y0 + 1, shift) * (1 - tx) + channel(image, x0 + 1, y0 + 1, shift) * tx;
        const double v = std::round(top * (1 - ty) + bottom * ty);
        pixel |= uint32_t(std::clamp(v, 0.0, 255.0)) << shift;
      }
      out.argb[size_t(y) * out.width + x] = pixel;
    }
  }
  return out;
}

}  // namespace recorder::CursorRender
