// PNG encoding of a BGRA pixel buffer or of raw straight-alpha RGBA rows.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

// Encodes 8-bit RGBA pixels (straight alpha, rows `stride` bytes apart) as a PNG file image.
// Throws platform::Error ("PNG") when encoding fails.
std::vector<uint8_t> encodePngRgba(const uint8_t* rgba, int width, int height, int stride);

// Encodes a BGRA pixel buffer; `keepAlpha` false writes an opaque RGB image.
std::vector<uint8_t> encodePng(const PixelBuffer& bgra, bool keepAlpha = false);

}  // namespace platform
