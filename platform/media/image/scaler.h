// Scaler: converts a picture between pixel formats and scales it, optionally from a crop
// rectangle of the source, with swscale (bicubic; BT.709 for YUV, limited range).
//
// Threading: one Scaler per thread (it caches its conversion context).
#pragma once

#include <memory>

#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

namespace ffmpeg {
class SwsConverter;
}

// A rectangle in whole pixels, origin at the top-left.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class Scaler {
 public:
  Scaler();
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Scales all of `src` to cover all of `dst`. False when the conversion is not possible.
  bool scale(const PixelBuffer& src, PixelBuffer& dst);
  // Scales the `crop` part of `src` (clipped to it) to cover all of `dst`.
  bool scale(const PixelBuffer& src, const PixelRect& crop, PixelBuffer& dst);

 private:
  std::unique_ptr<ffmpeg::SwsConverter> sws_;
};

// A new buffer of `width` × `height` in `format` holding `src` scaled; null when it cannot be made.
PixelBufferRef scaled(const PixelBuffer& src, int width, int height, PixelFormat format = PixelFormat::BGRA);

}  // namespace platform
