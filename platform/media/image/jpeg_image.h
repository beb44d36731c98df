// JPEG encoding of a BGRA pixel buffer (the alpha byte is ignored) with libjpeg.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

// Encodes at `quality` from 0 to 1 (0.85 is libjpeg's quality 85). Throws platform::Error
// ("JPEG", 1) when no encoder can be created and ("JPEG", 2) when encoding fails.
std::vector<uint8_t> encodeJpeg(const PixelBuffer& bgra, double quality);

}  // namespace platform
