// JPEG encoding of a BGRA pixel buffer (the alpha byte is ignored) with libjpeg.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

// Encodes at `quality` from 0 to 1 (0.85 is libjpeg's quality 85). Throws platform::Error
// ("JPEG", 1) when no encoder can be created and ("JPEG", 2) when encoding fails.
std::vector<uint8_t> encodeJpeg(const PixelBuffer& bgra, double quality);

// The same for a BGRA picture of `width` × `height` that is never held whole: `row(y)` is asked
// for the rows from top to bottom, once each, and gives `width` × 4 bytes that stay valid until
// the next call. Whatever `row` throws goes to the caller.
std::vector<uint8_t> encodeJpeg(int width, int height, const std::function<const uint8_t*(int y)>& row, double quality);

}  // namespace platform
