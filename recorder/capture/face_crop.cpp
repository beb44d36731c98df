#include "recorder/capture/face_crop.h"

#include <cmath>

namespace recorder {

FaceCrop::FaceCrop(platform::Size size) : size_(size) {}

platform::PixelRect FaceCrop::cropRect(platform::Size size, int width, int height) {
  auto even = [](double v) { return std::max(2, 2 * static_cast<int>(std::floor(v / 2))); };
  const double w = width, h = height;
  const double ta = size.width / size.height, sa = w / h;
  platform::PixelRect r;
  if (ta < sa) {
    r.width = even(ta * h);
    r.height = even(h);
  } else {
    r.width = even(w);
    r.height = even(w / ta);
  }
  r.x = static_cast<int>(std::lround((w - r.width) / 2));
  r.y = static_cast<int>(std::lround((h - r.height) / 2));
  return r;
}

std::optional<platform::SampleBuffer> FaceCrop::fit(const platform::SampleBuffer& frame) {
  const platform::PixelBufferRef& pixels = frame.imageBuffer();
  if (!pixels) return std::nullopt;
  if (pixels->width() == static_cast<int>(size_.width) && pixels->height() == static_cast<int>(size_.height))
    return frame;
  platform::PixelBufferRef out = makeBuffer();
  if (!out) return std::nullopt;
  // A crop of a tiny frame may reach past its edge (sizes are at least 2): the scaler clips it.
  if (!context_.scale(*pixels, cropRect(size_, pixels->width(), pixels->height()), *out)) return std::nullopt;
  return platform::SampleBuffer::video(std::move(out), frame.presentationTime(), frame.duration())
      .withCaptureDrops(frame.captureDrops());
}

platform::PixelBufferRef FaceCrop::makeBuffer() {
  try {
    if (!pool_)
      pool_ = std::make_unique<platform::PixelBufferPool>(platform::PixelFormat::BGRA, static_cast<int>(size_.width),
                                                          static_cast<int>(size_.height));
    return pool_->make();
  } catch (const std::exception&) {
    pool_.reset();  // tried again with the next frame
    return nullptr;
  }
}

}  // namespace recorder
