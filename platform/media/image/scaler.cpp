#include "platform/media/image/scaler.h"

#include "platform/media/ffmpeg_glue.h"

namespace platform {

Scaler::Scaler() : sws_(std::make_unique<ffmpeg::SwsConverter>()) {}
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
  return sws_->convert(in, ffmpeg::planesOf(dst));
}

PixelBufferRef scaled(const PixelBuffer& src, int width, int height, PixelFormat format) {
  if (width <= 0 || height <= 0) return nullptr;
  auto out = PixelBuffer::make(format, width, height);
  Scaler scaler;
  return scaler.scale(src, *out) ? out : nullptr;
}

}  // namespace platform
