// PixelBuffer: one video frame's pixels in a planar or packed format, with per-plane strides.
// Buffers are reference counted (PixelBufferRef); a PixelBufferPool hands out buffers of one
// format and size and takes them back when the last reference goes.
//
// Threading: a buffer is written by its producer before it is shared and only read afterwards.
// The pool may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class PixelFormat : uint8_t {
  BGRA,  // 8-bit B, G, R, A packed, one plane
  NV12,  // 8-bit Y plane, then interleaved CbCr plane at half resolution
  I420,  // 8-bit Y, Cb, Cr planes, chroma at half resolution
  YUYV,  // 8-bit packed 4:2:2 (Y0 Cb Y1 Cr), one plane (cameras)
};

int planeCount(PixelFormat format);
const char* pixelFormatName(PixelFormat format);

class PixelBuffer {
 public:
  struct Plane {
    uint8_t* data = nullptr;
    int stride = 0;  // bytes per row
    int rows = 0;
  };

  // Allocates a buffer with 64-byte aligned rows. Width and height must be positive; the chroma
  // planes of NV12 and I420 round odd sizes up.
  static std::shared_ptr<PixelBuffer> make(PixelFormat format, int width, int height);
  // A buffer over memory owned elsewhere (a shared-memory segment, a mapped device buffer):
  // `planes` point into it and `owner` is held until the buffer goes.
  static std::shared_ptr<PixelBuffer> wrap(PixelFormat format, int width, int height, std::vector<Plane> planes,
                                           std::shared_ptr<void> owner);

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int planes() const { return static_cast<int>(planes_.size()); }
  const Plane& plane(int i) const { return planes_[static_cast<size_t>(i)]; }
  uint8_t* data(int i = 0) const { return planes_[static_cast<size_t>(i)].data; }
  int stride(int i = 0) const { return planes_[static_cast<size_t>(i)].stride; }

 private:
  friend class PixelBufferPool;
  PixelBuffer() = default;
  PixelFormat format_ = PixelFormat::BGRA;
  int width_ = 0;
  int height_ = 0;
  std::vector<Plane> planes_;
  std::unique_ptr<uint8_t[], void (*)(uint8_t*)> storage_{nullptr, nullptr};
  std::shared_ptr<void> owner_;  // the memory of a wrapped buffer
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Hands out buffers of one format and size. A buffer whose last reference goes returns to the
// pool (up to `maxFree` kept); the pool may die before its buffers.
class PixelBufferPool {
 public:
  PixelBufferPool(PixelFormat format, int width, int height, size_t maxFree = 8);
  PixelBufferRef make();
  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Shelf {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    size_t maxFree;
  };
  PixelFormat format_;
  int width_;
  int height_;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace platform
