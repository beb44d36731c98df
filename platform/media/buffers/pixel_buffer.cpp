#include "platform/media/buffers/pixel_buffer.h"

#include <cstdlib>
#include <stdexcept>

namespace platform {

int planeCount(PixelFormat format) {
  switch (format) {
    case PixelFormat::BGRA:
    case PixelFormat::YUYV: return 1;
    case PixelFormat::NV12: return 2;
    case PixelFormat::I420: return 3;
  }
  return 1;
}

const char* pixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::BGRA: return "BGRA";
    case PixelFormat::NV12: return "NV12";
    case PixelFormat::I420: return "I420";
    case PixelFormat::YUYV: return "YUYV";
  }
  return "?";
}

namespace {
int align64(int n) { return (n + 63) & ~63; }
}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::make(PixelFormat format, int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("pixel buffer size must be positive");
  std::shared_ptr<PixelBuffer> buf(new PixelBuffer());
  buf->format_ = format;
  buf->width_ = width;
  buf->height_ = height;
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<std::pair<int, int>> dims;  // (bytes per row, rows)
  switch (format) {
    case PixelFormat::BGRA: dims = {{width * 4, height}}; break;
    case PixelFormat::YUYV: dims = {{cw * 4, height}}; break;
    case PixelFormat::NV12: dims = {{width, height}, {cw * 2, ch}}; break;
    case PixelFormat::I420: dims = {{width, height}, {cw, ch}, {cw, ch}}; break;
  }
  size_t total = 0;
  for (auto& [bpr, rows] : dims) total += static_cast<size_t>(align64(bpr)) * rows;
  auto* raw = static_cast<uint8_t*>(std::aligned_alloc(64, (total + 63) & ~size_t{63}));
  if (!raw) throw std::bad_alloc();
  buf->storage_ = std::unique_ptr<uint8_t[], void (*)(uint8_t*)>(raw, [](uint8_t* p) { std::free(p); });
  uint8_t* p = raw;
  for (auto& [bpr, rows] : dims) {
    int stride = align64(bpr);
    buf->planes_.push_back({p, stride, rows});
    p += static_cast<size_t>(stride) * rows;
  }
  return buf;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrap(PixelFormat format, int width, int height, std::vector<Plane> planes,
                                               std::shared_ptr<void> owner) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("pixel buffer size must be positive");
  if (static_cast<int>(planes.size()) != planeCount(format))
    throw std::invalid_argument("wrong number of planes for the format");
  std::shared_ptr<PixelBuffer> buf(new PixelBuffer());
  buf->format_ = format;
  buf->width_ = width;
  buf->height_ = height;
  buf->planes_ = std::move(planes);
  buf->owner_ = std::move(owner);
  return buf;
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, size_t maxFree)
    : format_(format), width_(width), height_(height), shelf_(std::make_shared<Shelf>()) {
  shelf_->maxFree = maxFree;
}

PixelBufferRef PixelBufferPool::make() {
  std::unique_ptr<PixelBuffer> buf;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->free.empty()) {
      buf = std::move(shelf_->free.back());
      shelf_->free.pop_back();
    }
  }
  if (!buf) {
    auto fresh = PixelBuffer::make(format_, width_, height_);
    buf.reset(new PixelBuffer(std::move(*fresh)));
  }
  std::weak_ptr<Shelf> weakShelf = shelf_;
  return PixelBufferRef(buf.release(), [weakShelf](PixelBuffer* b) {
    if (auto shelf = weakShelf.lock()) {
      std::lock_guard lock(shelf->mutex);
      if (shelf->free.size() < shelf->maxFree) {
        shelf->free.emplace_back(b);
        return;
      }
    }
    delete b;
  });
}

}  // namespace platform
