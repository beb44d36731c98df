#include "recorder/services/sharing/rendition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace recorder {

namespace {
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

platform::Size Rendition::size(platform::Size screen) {
  const double w = screen.width, h = screen.height;
  const double s = std::min({1.0, kMaxWidth / std::max(w, 1.0), kMaxHeight / std::max(h, 1.0)});
  auto even = [](double v) {
    const auto n = static_cast<int64_t>(v);
    return static_cast<double>(n - n % 2);
  };
  return {even(w * s), even(h * s)};
}

platform::PixelRect Rendition::fit(int width, int height, int renditionWidth, int renditionHeight) {
  const double sx = static_cast<double>(renditionWidth) / width, sy = static_cast<double>(renditionHeight) / height;
  const double m = std::min(sx, sy);
  double w = width, h = height;
  if (m < 1) {
    if (std::abs(sx - sy) / m < 0.01) {
      w = renditionWidth;  // nearly the same shape: stretched to fill exactly
      h = renditionHeight;
    } else {
      w = width * m;
      h = height * m;
    }
  }
  const int pw = std::max(1, roundHalfAway(w)), ph = std::max(1, roundHalfAway(h));
  return {roundHalfAway((renditionWidth - w) * 0.5), roundHalfAway((renditionHeight - h) * 0.5), pw, ph};
}

Rendition::Bubble Rendition::bubble(int cameraWidth, int cameraHeight, int renditionWidth, int renditionHeight) {
  const int side = std::min(cameraWidth, cameraHeight);
  const int d = roundHalfAway(renditionHeight * 0.24), q = roundHalfAway(renditionHeight * 0.035);
  return {{(cameraWidth - side) / 2, (cameraHeight - side) / 2, side, side},
          {renditionWidth - d - q, renditionHeight - q - d, d, d}};
}

Rendition::Compositor::Compositor(int width, int height)
    : width_(width), height_(height), pool_(platform::PixelFormat::BGRA, width, height, 4) {}

platform::PixelBufferRef Rendition::Compositor::compose(const platform::PixelBuffer& screen,
                                                        const platform::PixelBuffer* camera) {
  platform::PixelBufferRef frame = pool_.make();
  // Opaque black.
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(frame->data() + static_cast<ptrdiff_t>(y) * frame->stride());
    std::fill(row, row + width_, 0xFF000000u);
  }
  const platform::PixelRect place = fit(screen.width(), screen.height(), width_, height_);
  const int x0 = std::clamp(place.x, 0, width_ - 1), y0 = std::clamp(place.y, 0, height_ - 1);
  const int w = std::min(place.width, width_ - x0), h = std::min(place.height, height_ - y0);
  // The picture is scaled straight into its place in the frame.
  auto target = platform::PixelBuffer::wrap(
      platform::PixelFormat::BGRA, w, h,
      {{frame->data() + static_cast<ptrdiff_t>(y0) * frame->stride() + x0 * 4, frame->stride(), h}}, frame);
  if (!scaler_.scale(screen, *target)) return nullptr;
  if (camera) drawBubble(*camera, *frame);
  return frame;
}

void Rendition::Compositor::drawBubble(const platform::PixelBuffer& camera, platform::PixelBuffer& frame) {
  const Bubble b = bubble(camera.width(), camera.height(), width_, height_);
  const int d = b.place.width;
  if (d <= 0 || b.crop.width <= 0) return;
  auto square = platform::PixelBuffer::make(platform::PixelFormat::BGRA, d, d);
  if (!scaler_.scale(camera, b.crop, *square)) return;  // a camera that cannot be drawn: no bubble
  const double r = d / 2.0, inner = r - 1.5;
  for (int y = 0; y < d; ++y) {
    const int fy = b.place.y + y;
    if (fy < 0 || fy >= height_) continue;
    const uint8_t* src = square->data() + static_cast<ptrdiff_t>(y) * square->stride();
    uint8_t* dst = frame.data() + static_cast<ptrdiff_t>(fy) * frame.stride();
    for (int x = 0; x < d; ++x) {
      const int fx = b.place.x + x;
      if (fx < 0 || fx >= width_) continue;
      // A disc with a soft rim 1.5 pixels wide.
      const double dist = std::hypot(x + 0.5 - r, y + 0.5 - r);
      const double alpha = dist <= inner ? 1.0 : dist >= r ? 0.0 : (r - dist) / (r - inner);
      if (alpha <= 0) continue;
      const uint8_t* s = src + (d - 1 - x) * 4;  // mirrored left to right
      uint8_t* o = dst + fx * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::lround(s[c] * alpha + o[c] * (1 - alpha)));
      o[3] = 255;
    }
  }
}

}  // namespace recorder
