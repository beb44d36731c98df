#include "platform/media/jpeg_image.h"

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
}  // namespace

std::vector<uint8_t> encodeJpeg(const PixelBuffer& bgra, double quality) {
  if (bgra.format() != PixelFormat::BGRA) throw Error("JPEG", 2, "JPEG encoding needs a BGRA buffer");
  jpeg_compress_struct info{};
  ErrorTrap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = onError;
  trap.manager.output_message = ignoreMessage;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  bool created = false;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&info);
    std::free(data);
    if (!created) throw Error("JPEG", 1, "Could not create the JPEG encoder");
    throw Error("JPEG", 2, "JPEG encoding failed");
  }
  jpeg_create_compress(&info);
  created = true;
  jpeg_mem_dest(&info, &data, &size);
  info.image_width = static_cast<JDIMENSION>(bgra.width());
  info.image_height = static_cast<JDIMENSION>(bgra.height());
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(static_cast<int>(std::lround(quality * 100)), 0, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = bgra.data() + static_cast<size_t>(info.next_scanline) * bgra.stride();
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(data, data + size);
  std::free(data);
  return out;
}

}  // namespace platform
