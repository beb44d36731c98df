#include "platform/capture/x11/screen_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/x11/x11_connection.h"
#include "platform/core/error.h"

namespace platform {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// True when the root window's pixels are 32 bits with blue in the low byte (BGRX in memory),
// which is what every TrueColor X server of depth 24 or 32 on a little-endian machine uses.
bool rootIsBgr32(X11Connection& x) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  bool bpp32 = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == x.rootDepth()) bpp32 = f.data->bits_per_pixel == 32;
  if (!bpp32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    if (s.data->root != x.root()) continue;
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == x.rootVisual())
          return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
  }
  return false;
}

std::string describe(xcb_generic_error_t* error) {
  if (!error) return "The display connection was lost";
  return "The X server refused the grab (error " + std::to_string(error->error_code) + ")";
}

// Copies `bytes` of pixels from `src` to `dst` (the same place is fine) making every pixel
// opaque: the X server leaves the fourth byte undefined. Four pixels per step in a 16-byte
// vector; this pass is most of what a grab costs the process.
void copyOpaque(const uint8_t* src, uint8_t* dst, size_t bytes) {
  using Pixels4 = uint32_t __attribute__((vector_size(16)));
  const Pixels4 opaque = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    Pixels4 v;
    std::memcpy(&v, src + i, 16);
    v |= opaque;
    std::memcpy(dst + i, &v, 16);
  }
  for (; i < bytes; i += 4) {
    uint32_t v;
    std::memcpy(&v, src + i, 4);
    v |= 0xff000000u;
    std::memcpy(dst + i, &v, 4);
  }
}

// A shared-memory segment attached to the X server. The server forgets it when the connection
// closes; the process's mapping goes when the last picture in it does.
struct Segment {
  xcb_shm_seg_t id = 0;
  uint8_t* data = nullptr;
  ~Segment() {
    if (data) shmdt(data);
  }
};

// Free segments waiting for the next grab; pictures hand theirs back when they go.
struct SegmentShelf {
  std::mutex mutex;
  std::vector<std::unique_ptr<Segment>> free;
  static constexpr size_t kMaxFree = 8;
};

// A new segment of `bytes` attached to the server, or null when the server can't use it (no
// MIT-SHM, a server on another machine or in another IPC namespace).
std::unique_ptr<Segment> attachSegment(X11Connection& x, size_t bytes) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.get(), &xcb_shm_id);
  if (!ext || !ext->present) return nullptr;
  int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmid < 0) return nullptr;
  void* addr = shmat(shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  auto segment = std::make_unique<Segment>();
  segment->data = static_cast<uint8_t*>(addr);
  segment->id = xcb_generate_id(x.get());
  xcb_generic_error_t* error =
      xcb_request_check(x.get(), xcb_shm_attach_checked(x.get(), segment->id, static_cast<uint32_t>(shmid), 0));
  // Marked for removal at once: the segment goes away with the last process detaching it,
  // even when this one dies.
  shmctl(shmid, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    return nullptr;
  }
  return segment;
}

}  // namespace

struct ScreenGrabber::Impl {
  std::unique_ptr<X11Connection> x;
  int sourceX = 0, sourceY = 0;                    // the frame's top-left corner in root pixels
  int frameW = 0, frameH = 0;                      // what is read from the root (before scaling)
  int grabX = 0, grabY = 0, grabW = 0, grabH = 0;  // the part of the frame inside the root window
  bool clipped = false;
  PixelBufferPool pool;
  PixelBufferRef staging;  // the unscaled frame when scaling
  SwsContext* scaler = nullptr;
  // Whole frames are grabbed straight into segments that become the pictures; clipped or
  // scaled ones go through `segment` and are copied.
  bool direct = false;
  std::shared_ptr<SegmentShelf> shelf = std::make_shared<SegmentShelf>();
  std::unique_ptr<Segment> segment;
  bool sharedMemory = false;

  Impl(int w, int h) : pool(PixelFormat::BGRA, w, h) {}
  ~Impl() { sws_freeContext(scaler); }

  size_t grabBytes() const { return static_cast<size_t>(grabW) * grabH * 4; }

  std::unique_ptr<Segment> takeSegment() {
    {
      std::lock_guard lock(shelf->mutex);
      if (!shelf->free.empty()) {
        auto s = std::move(shelf->free.back());
        shelf->free.pop_back();
        return s;
      }
    }
    auto s = attachSegment(*x, grabBytes());
    if (!s) throw Error(X11Code::grabFailed, "Cannot attach a shared-memory segment for the grab");
    return s;
  }

  // Reads the grab rectangle into `into` (a segment) or, without MIT-SHM, returns the reply
  // that holds the pixels.
  Reply<xcb_get_image_reply_t> read(Segment* into) {
    xcb_connection_t* c = x->get();
    xcb_generic_error_t* error = nullptr;
    if (into) {
      Reply<xcb_shm_get_image_reply_t> reply(
          xcb_shm_get_image_reply(c,
                                  xcb_shm_get_image(c, x->root(), int16_t(grabX), int16_t(grabY), uint16_t(grabW),
                                                    uint16_t(grabH), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into->id, 0),
                                  &error),
          &std::free);
      if (reply) return {nullptr, &std::free};
    } else {
      Reply<xcb_get_image_reply_t> reply(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), int16_t(grabX), int16_t(grabY),
                                            uint16_t(grabW), uint16_t(grabH), ~0u),
                              &error),
          &std::free);
      if (reply) return reply;
    }
    std::string text = describe(error);
    std::free(error);
    throw Error(X11Code::grabFailed, text);
  }

  // A picture that is the segment itself; the segment returns to the shelf when it goes.
  PixelBufferRef grabDirect() {
    std::unique_ptr<Segment> s = takeSegment();
    read(s.get());
    copyOpaque(s->data, s->data, grabBytes());
    std::weak_ptr<SegmentShelf> weakShelf = shelf;
    std::shared_ptr<Segment> owner(s.release(), [weakShelf](Segment* seg) {
      if (auto shelf = weakShelf.lock()) {
        std::lock_guard lock(shelf->mutex);
        if (shelf->free.size() < SegmentShelf::kMaxFree) {
          shelf->free.emplace_back(seg);
          return;
        }
      }
      delete seg;
    });
    uint8_t* data = owner->data;
    return PixelBuffer::wrap(PixelFormat::BGRA, grabW, grabH, {{data, grabW * 4, grabH}}, std::move(owner));
  }

  // Copies the grabbed rows into `target` at the grab's place in the frame.
  void place(const uint8_t* pixels, PixelBuffer& target) const {
    const size_t rowBytes = static_cast<size_t>(grabW) * 4;
    for (int row = 0; row < grabH; ++row)
      copyOpaque(pixels + row * rowBytes,
                 target.data() + static_cast<size_t>(grabY - sourceY + row) * target.stride() +
                     static_cast<size_t>(grabX - sourceX) * 4,
                 rowBytes);
  }

  void fillBlack(PixelBuffer& target) const {
    for (int row = 0; row < target.height(); ++row)
      std::fill_n(reinterpret_cast<uint32_t*>(target.data() + static_cast<size_t>(row) * target.stride()),
                  target.width(), 0xff000000u);
  }

  PixelBufferRef grab() {
    if (direct) return grabDirect();
    PixelBufferRef frame = staging ? staging : pool.make();
    if (clipped) fillBlack(*frame);
    if (grabW > 0 && grabH > 0) {
      auto reply = read(segment.get());
      place(segment ? segment->data : xcb_get_image_data(reply.get()), *frame);
    }
    if (!staging) return frame;
    PixelBufferRef out = pool.make();
    const uint8_t* srcPlanes[1] = {staging->data()};
    const int srcStrides[1] = {staging->stride()};
    uint8_t* dstPlanes[1] = {out->data()};
    const int dstStrides[1] = {out->stride()};
    sws_scale(scaler, srcPlanes, srcStrides, 0, staging->height(), dstPlanes, dstStrides);
    return out;
  }
};

ScreenGrabber::ScreenGrabber(Rect source, int width, int height, const char* displayName)
    : impl_(std::make_unique<Impl>(width, height)) {
  Impl& g = *impl_;
  g.x = X11Connection::open(displayName);
  if (!rootIsBgr32(*g.x)) throw Error(X11Code::unsupportedPixels, "The display's pixels are not 32-bit BGR");

  const Rect s = source.standardized();
  g.sourceX = static_cast<int>(std::floor(s.x));
  g.sourceY = static_cast<int>(std::floor(s.y));
  const int sourceW = static_cast<int>(s.width), sourceH = static_cast<int>(s.height);
  const bool asIs = (width == sourceW || width == sourceW - 1) && (height == sourceH || height == sourceH - 1);
  g.frameW = asIs ? width : sourceW;
  g.frameH = asIs ? height : sourceH;
  if (g.frameW <= 0 || g.frameH <= 0) throw Error(X11Code::grabFailed, "The capture rectangle is empty");

  const int left = std::max(g.sourceX, 0), top = std::max(g.sourceY, 0);
  const int right = std::min(g.sourceX + g.frameW, g.x->rootWidth()),
            bottom = std::min(g.sourceY + g.frameH, g.x->rootHeight());
  g.grabX = left;
  g.grabY = top;
  g.grabW = std::max(0, right - left);
  g.grabH = std::max(0, bottom - top);
  g.clipped = g.grabW != g.frameW || g.grabH != g.frameH;

  if (!asIs) {
    g.staging = PixelBuffer::make(PixelFormat::BGRA, g.frameW, g.frameH);
    g.scaler = sws_getContext(g.frameW, g.frameH, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA, SWS_AREA, nullptr,
                              nullptr, nullptr);
    if (!g.scaler)
      throw Error(X11Code::grabFailed,
                  "Cannot scale the capture to " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (g.grabW > 0 && g.grabH > 0) {
    g.segment = attachSegment(*g.x, g.grabBytes());
    g.sharedMemory = g.segment != nullptr;
    g.direct = g.sharedMemory && !g.clipped && !g.staging;
    if (g.direct) g.shelf->free.push_back(std::move(g.segment));
  }
}

ScreenGrabber::~ScreenGrabber() = default;

PixelBufferRef ScreenGrabber::grab() { return impl_->grab(); }

bool ScreenGrabber::usesSharedMemory() const { return impl_->sharedMemory; }

}  // namespace platform
