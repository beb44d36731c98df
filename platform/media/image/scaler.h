// Scaler: converts a picture between pixel formats and scales it, optionally from a crop
// rectangle of the source, with swscale (bicubic, or bilinear for pictures that are analysed
// rather than shown; BT.709 for YUV, limited range).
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
  enum class Filter { bicubic, bilinear };
  explicit Scaler(Filter filter = Filter::bicubic);
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Scales all of `src` to cover all of `dst`. False when the conversion is not possible.
  bool scale(const PixelBuffer& src, PixelBuffer& dst);
  // Scales the `crop` part of `src` (clipped to it) to cover all of `dst`.
  bool scale(const PixelBuffer& src, const PixelRect& crop, PixelBuffer& dst);

 private:
  std::unique_ptr<ffmpeg::SwsConverter> sws_;
  Filter filter_;
};

// Copies `src` into `dst` turned `rotation` degrees clockwise (0, 90, 180, 270), mirrored
// horizontally first when `mirrored`, as a player shows a movie's frames. `dst` has the turned
// size and the same format (not YUYV).
void turnPicture(const PixelBuffer& src, PixelBuffer& dst, int rotation, bool mirrored);

// A new buffer of `width` × `height` in `format` holding `src` scaled; null when it cannot be made.
PixelBufferRef scaled(const PixelBuffer& src, int width, int height, PixelFormat format = PixelFormat::BGRA);

}  // namespace platform
