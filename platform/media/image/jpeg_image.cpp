#include "platform/media/image/jpeg_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

#include "platform/core/error.h"

namespace platform {

namespace {
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
void onError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1); }
void ignoreMessage(j_common_ptr) {}

// The encoder's state lives with the caller, outside the function that calls setjmp: whatever
// the compressor changed before an error jumped back is read from memory, the same in every build
// (a local of the setjmp caller changed after setjmp would be indeterminate there).
struct Encoding {
  jpeg_compress_struct info{};
  ErrorTrap trap{};
  unsigned char* data = nullptr;
  unsigned long size = 0;
  bool created = false;
};

// Compresses the rows of a `width` × `height` BGRA picture into `e`; false when the library
// reported an error.
bool compress(Encoding& e, int width, int height, const std::function<const uint8_t*(int y)>& row, double quality) {
  if (setjmp(e.trap.jump)) return false;
  jpeg_create_compress(&e.info);
  e.created = true;
  jpeg_mem_dest(&e.info, &e.data, &e.size);
  e.info.image_width = static_cast<JDIMENSION>(width);
  e.info.image_height = static_cast<JDIMENSION>(height);
  e.info.input_components = 4;
  e.info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, std::clamp(static_cast<int>(std::lround(quality * 100)), 0, 100), TRUE);
  jpeg_start_compress(&e.info, TRUE);
  while (e.info.next_scanline < e.info.image_height) {
    JSAMPROW bytes = const_cast<JSAMPROW>(row(static_cast<int>(e.info.next_scanline)));
    jpeg_write_scanlines(&e.info, &bytes, 1);
  }
  jpeg_finish_compress(&e.info);
  return true;
}
}  // namespace

std::vector<uint8_t> encodeJpeg(int width, int height, const std::function<const uint8_t*(int y)>& row,
                                double quality) {
  Encoding e;
  e.info.err = jpeg_std_error(&e.trap.manager);
  e.trap.manager.error_exit = onError;
  e.trap.manager.output_message = ignoreMessage;
  bool done = false;
  try {
    done = compress(e, width, height, row, quality);
  } catch (...) {
    jpeg_destroy_compress(&e.info);
    std::free(e.data);
    throw;
  }
  jpeg_destroy_compress(&e.info);
  std::vector<uint8_t> out;
  if (done) out.assign(e.data, e.data + e.size);
  std::free(e.data);
  if (!done && !e.created) throw Error(JpegCode::cannotCreateEncoder, "Could not create the JPEG encoder");
  if (!done) throw Error(JpegCode::encodingFailed, "JPEG encoding failed");
  return out;
}

std::vector<uint8_t> encodeJpeg(const PixelBuffer& bgra, double quality) {
  if (bgra.format() != PixelFormat::BGRA) throw Error(JpegCode::encodingFailed, "JPEG encoding needs a BGRA buffer");
  return encodeJpeg(
      bgra.width(), bgra.height(), [&](int y) { return bgra.data() + static_cast<size_t>(y) * bgra.stride(); },
      quality);
}

}  // namespace platform
