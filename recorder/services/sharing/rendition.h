// The live share's picture: the size of the rendition, where the screen (or the studio's face
// picture) goes in it, the camera bubble, and the composition of one frame.
//
// A picture is fitted into the rendition without being enlarged: when its two scales differ by
// less than 1 % it is stretched to fill exactly, otherwise scaled by the smaller one and centred
// on black. The camera shows as a mirrored disc cut from its centred square, in the lower-right
// corner.
//
// Threading: the functions are pure; a `Compositor` is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"
#include "platform/media/image/scaler.h"

namespace recorder {

struct Rendition {
  static constexpr double kMaxWidth = 2560, kMaxHeight = 1440;
  static constexpr double kPosterMaxWidth = 1280;

  // The rendition's size for a picture of `screen` pixels: scaled to fit 2560 × 1440 (never up),
  // each side cut to an even number.
  static platform::Size size(platform::Size screen);
  // Where a picture of `width` × `height` goes in the rendition, in pixels from its top-left.
  static platform::PixelRect fit(int width, int height, int renditionWidth, int renditionHeight);

  struct Bubble {
    platform::PixelRect crop;   // the centred square of the camera picture
    platform::PixelRect place;  // the disc in the rendition, from its top-left
  };
  static Bubble bubble(int cameraWidth, int cameraHeight, int renditionWidth, int renditionHeight);

  // Composes frames of one rendition size.
  class Compositor {
   public:
    Compositor(int width, int height);
    // A BGRA frame: `screen` fitted on black, with the camera bubble when `camera` is given.
    // Null when the screen picture cannot be converted.
    platform::PixelBufferRef compose(const platform::PixelBuffer& screen, const platform::PixelBuffer* camera);

   private:
    void drawBubble(const platform::PixelBuffer& camera, platform::PixelBuffer& frame);
    int width_, height_;
    platform::PixelBufferPool pool_;
    platform::Scaler scaler_;
  };
};

}  // namespace recorder
