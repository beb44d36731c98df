// CameraFrameConverter: turns a camera's raw frames (YUYV, NV12 or MJPEG) into NV12 pixel
// buffers, the one format the camera path hands on.
//
// Threading: one thread at a time. Errors: convert() gives null for a frame it cannot read
// (short, corrupt or of another format); it never throws for bad frame data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

class CameraFrameConverter {
 public:
  // `fourcc` is a V4L2 pixel format code; `bytesPerLine` the stride of packed and planar input.
  CameraFrameConverter(uint32_t fourcc, int width, int height, int bytesPerLine);
  ~CameraFrameConverter();
  CameraFrameConverter(const CameraFrameConverter&) = delete;
  CameraFrameConverter& operator=(const CameraFrameConverter&) = delete;

  static bool supports(uint32_t fourcc);
  PixelBufferRef convert(const uint8_t* data, size_t size);

 private:
  struct Mjpeg;  // the JPEG decoder, made on first use
  PixelBufferRef fromYuyv(const uint8_t* data, size_t size);
  PixelBufferRef fromNv12(const uint8_t* data, size_t size);
  PixelBufferRef fromMjpeg(const uint8_t* data, size_t size);

  uint32_t fourcc_;
  int width_;
  int height_;
  int bytesPerLine_;
  PixelBufferPool pool_;
  std::unique_ptr<Mjpeg> mjpeg_;
};

}  // namespace platform
