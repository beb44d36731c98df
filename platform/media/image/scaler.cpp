#include "platform/media/image/scaler.h"

#include <cstring>

#include "platform/media/ffmpeg_glue.h"

namespace platform {

Scaler::Scaler(Filter filter) : sws_(std::make_unique<ffmpeg::SwsConverter>()), filter_(filter) {}
Scaler::~Scaler() = default;

bool Scaler::scale(const PixelBuffer& src, PixelBuffer& dst) {
  return scale(src, {0, 0, src.width(), src.height()}, dst);
}

bool Scaler::scale(const PixelBuffer& src, const PixelRect& crop, PixelBuffer& dst) {
  PixelRect r = crop;
  r.x = std::clamp(r.x, 0, src.width() - 1);
  r.y = std::clamp(r.y, 0, src.height() - 1);
  r.width = std::min(r.width, src.width() - r.x);
  r.height = std::min(r.height, src.height() - r.y);
  if (r.width <= 0 || r.height <= 0) return false;
  ffmpeg::Planes in = ffmpeg::planesOf(src);
  in.width = r.width;
  in.height = r.height;
  // Move each plane's start to the crop's corner; subsampled planes move by half.
  switch (src.format()) {
    case PixelFormat::BGRA: in.data[0] += static_cast<size_t>(r.y) * in.linesize[0] + r.x * 4; break;
    case PixelFormat::YUYV: in.data[0] += static_cast<size_t>(r.y) * in.linesize[0] + (r.x / 2) * 4; break;
    case PixelFormat::NV12:
      in.data[0] += static_cast<size_t>(r.y) * in.linesize[0] + r.x;
      in.data[1] += static_cast<size_t>(r.y / 2) * in.linesize[1] + (r.x / 2) * 2;
      break;
    case PixelFormat::I420:
      in.data[0] += static_cast<size_t>(r.y) * in.linesize[0] + r.x;
      for (int p = 1; p < 3; ++p) in.data[p] += static_cast<size_t>(r.y / 2) * in.linesize[p] + r.x / 2;
      break;
  }
  return sws_->convert(in, ffmpeg::planesOf(dst),
                       filter_ == Filter::bilinear ? ffmpeg::SwsConverter::kLive : ffmpeg::SwsConverter::kStill);
}

void turnPicture(const PixelBuffer& src, PixelBuffer& dst, int rotation, bool mirrored) {
  const bool nv12 = src.format() == PixelFormat::NV12;
  for (int p = 0; p < src.planes(); ++p) {
    const int bytes = src.format() == PixelFormat::BGRA ? 4 : (nv12 && p == 1) ? 2 : 1;
    const int chroma = p > 0 ? 2 : 1;
    const int sw = (src.width() + chroma - 1) / chroma, sh = (src.height() + chroma - 1) / chroma;
    const int dw = (dst.width() + chroma - 1) / chroma, dh = (dst.height() + chroma - 1) / chroma;
    const uint8_t* in = src.data(p);
    const size_t inStride = static_cast<size_t>(src.stride(p));
    for (int y = 0; y < dh; ++y) {
      uint8_t* out = dst.data(p) + static_cast<size_t>(y) * static_cast<size_t>(dst.stride(p));
      for (int x = 0; x < dw; ++x, out += bytes) {
        int sx, sy;  // the source pixel shown at (x, y)
        switch (rotation) {
          case 90: sx = y, sy = sh - 1 - x; break;
          case 180: sx = sw - 1 - x, sy = sh - 1 - y; break;
          case 270: sx = sw - 1 - y, sy = x; break;
          default: sx = x, sy = y; break;
        }
        if (mirrored) sx = sw - 1 - sx;
        std::memcpy(out, in + static_cast<size_t>(sy) * inStride + static_cast<size_t>(sx) * bytes, bytes);
      }
    }
  }
}

PixelBufferRef scaled(const PixelBuffer& src, int width, int height, PixelFormat format) {
  if (width <= 0 || height <= 0) return nullptr;
  auto out = PixelBuffer::make(format, width, height);
  Scaler scaler;
  return scaler.scale(src, *out) ? out : nullptr;
}

}  // namespace platform
