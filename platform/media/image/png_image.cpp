#include "platform/media/image/png_image.h"

#include <png.h>

#include "platform/core/error.h"

namespace platform {

namespace {
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> encode(int width, int height, bool alpha, const std::function<void(int, uint8_t*)>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw Error(PngCode::cannotCreateEncoder, "Could not create the PNG encoder");
  }
  std::vector<uint8_t> out;
  std::vector<uint8_t> line(static_cast<size_t>(width) * (alpha ? 4 : 3));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error(PngCode::encodingFailed, "PNG encoding failed");
  }
  png_set_write_fn(png, &out, appendBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    row(y, line.data());
    png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
}  // namespace

std::vector<uint8_t> encodePngRgba(const uint8_t* rgba, int width, int height, int stride) {
  if (width <= 0 || height <= 0) throw Error(PngCode::noPixels, "Image has no pixels");
  return encode(width, height, true, [&](int y, uint8_t* line) {
    std::copy_n(rgba + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4, line);
  });
}

std::vector<uint8_t> encodePng(const PixelBuffer& bgra, bool keepAlpha) {
  if (bgra.format() != PixelFormat::BGRA) throw Error(PngCode::notBgra, "PNG encoding needs a BGRA buffer");
  const int w = bgra.width();
  return encode(w, bgra.height(), keepAlpha, [&](int y, uint8_t* line) {
    const uint8_t* src = bgra.data() + static_cast<size_t>(y) * bgra.stride();
    for (int x = 0; x < w; ++x, src += 4) {
      *line++ = src[2];
      *line++ = src[1];
      *line++ = src[0];
      if (keepAlpha) *line++ = src[3];
    }
  });
}

}  // namespace platform
