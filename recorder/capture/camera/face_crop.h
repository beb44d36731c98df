// FaceCrop: fits camera frames to a studio take's frame size with an aspect-fill crop: the
// largest centred rectangle of the target's aspect (even sizes) is cut from each frame and scaled
// to exactly the target size. The result is a new BGRA sample with the frame's timing.
#pragma once

#include <memory>
#include <optional>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"
#include "platform/media/buffers/sample_buffer.h"
#include "platform/media/image/scaler.h"

namespace recorder {

// Ownership: one per studio take, kept by the take session; output buffers come from a pool made
// at the first frame that needs fitting.
// Threading: one caller at a time (the roll on the main loop, then the camera queue); no lock.
// Errors: fit never throws; a frame that cannot be fitted gives nothing and is dropped.
class FaceCrop {
 public:
  // `size`: the target frame in whole, positive pixels.
  explicit FaceCrop(platform::Size size);

  // The fitted frame; the same frame when it already has the target size; nothing for a sample
  // without a picture or when no output buffer can be had.
  std::optional<platform::SampleBuffer> fit(const platform::SampleBuffer& frame);

  // The part of a `width` × `height` frame that is kept for a target of `size`.
  static platform::PixelRect cropRect(platform::Size size, int width, int height);

  const platform::Size& size() const { return size_; }

 private:
  platform::PixelBufferRef makeBuffer();

  const platform::Size size_;
  platform::Scaler context_;
  std::unique_ptr<platform::PixelBufferPool> pool_;
};

}  // namespace recorder
