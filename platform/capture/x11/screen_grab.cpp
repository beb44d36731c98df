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
#include <string>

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

}  // namespace

struct ScreenGrabber::Impl {
  std::unique_ptr<X11Connection> x;
  int sourceX = 0, sourceY = 0;   // the frame's top-left corner in root pixels
  int frameW = 0, frameH = 0;     // what is read from the root (before scaling)
  int grabX = 0, grabY = 0, grabW = 0, grabH = 0;  // the part of the frame inside the root window
  bool clipped = false;
  PixelBufferPool pool;
  PixelBufferRef staging;          // the unscaled frame when scaling
  SwsContext* scaler = nullptr;
  xcb_shm_seg_t segment = 0;
  uint8_t* shared = nullptr;

  Impl(int w, int h) : pool(PixelFormat::BGRA, w, h) {}
  ~Impl() {
    if (segment) xcb_shm_detach(x->get(), segment);
    if (shared) shmdt(shared);
    if (x) xcb_flush(x->get());
    sws_freeContext(scaler);
  }

  void attachSharedMemory() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x->get(), &xcb_shm_id);
    if (!ext || !ext->present) return;
    size_t bytes = static_cast<size_t>(grabW) * grabH * 4;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    xcb_shm_seg_t seg = xcb_generate_id(x->get());
    xcb_generic_error_t* error = xcb_request_check(x->get(), xcb_shm_attach_checked(x->get(), seg, static_cast<uint32_t>(id), 0));
    // Marked for removal at once: the segment goes away with the last process detaching it,
    // even when this one dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {  // a server on another machine or in another IPC namespace cannot attach it
      std::free(error);
      shmdt(addr);
      return;
    }
    segment = seg;
    shared = static_cast<uint8_t*>(addr);
  }

  // Copies the grabbed rows into `target` at the grab's place in the frame, making every pixel
  // opaque: the X server leaves the fourth byte undefined.
  void place(const uint8_t* pixels, PixelBuffer& target) const {
    const size_t rowBytes = static_cast<size_t>(grabW) * 4;
    for (int row = 0; row < grabH; ++row) {
      const auto* src = reinterpret_cast<const uint32_t*>(pixels + row * rowBytes);
      auto* dst = reinterpret_cast<uint32_t*>(target.data() + static_cast<size_t>(grabY - sourceY + row) * target.stride()) +
                  (grabX - sourceX);
      for (int i = 0; i < grabW; ++i) dst[i] = src[i] | 0xff000000u;
    }
  }

  void fillBlack(PixelBuffer& target) const {
    for (int row = 0; row < target.height(); ++row)
      std::fill_n(reinterpret_cast<uint32_t*>(target.data() + static_cast<size_t>(row) * target.stride()), target.width(), 0xff000000u);
  }

  PixelBufferRef grab() {
    PixelBufferRef frame = staging ? staging : pool.make();
    if (clipped) fillBlack(*frame);
    if (grabW > 0 && grabH > 0) {
      xcb_connection_t* c = x->get();
      xcb_generic_error_t* error = nullptr;
      if (shared) {
        Reply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(c, xcb_shm_get_image(c, x->root(), int16_t(grabX), int16_t(grabY), uint16_t(grabW), uint16_t(grabH),
                                                         ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                                    &error),
            &std::free);
        if (!reply) {
          std::string text = describe(error);
          std::free(error);
          throw Error("X11", 3, text);
        }
        place(shared, *frame);
      } else {
        Reply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), int16_t(grabX), int16_t(grabY),
                                                 uint16_t(grabW), uint16_t(grabH), ~0u),
                                &error),
            &std::free);
        if (!reply) {
          std::string text = describe(error);
          std::free(error);
          throw Error("X11", 3, text);
        }
        place(xcb_get_image_data(reply.get()), *frame);
      }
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
  if (!rootIsBgr32(*g.x)) throw Error("X11", 2, "The display's pixels are not 32-bit BGR");

  const Rect s = source.standardized();
  g.sourceX = static_cast<int>(std::floor(s.x));
  g.sourceY = static_cast<int>(std::floor(s.y));
  const int sourceW = static_cast<int>(s.width), sourceH = static_cast<int>(s.height);
  const bool asIs = (width == sourceW || width == sourceW - 1) && (height == sourceH || height == sourceH - 1);
  g.frameW = asIs ? width : sourceW;
  g.frameH = asIs ? height : sourceH;
  if (g.frameW <= 0 || g.frameH <= 0) throw Error("X11", 3, "The capture rectangle is empty");

  const int left = std::max(g.sourceX, 0), top = std::max(g.sourceY, 0);
  const int right = std::min(g.sourceX + g.frameW, g.x->rootWidth()), bottom = std::min(g.sourceY + g.frameH, g.x->rootHeight());
  g.grabX = left;
  g.grabY = top;
  g.grabW = std::max(0, right - left);
  g.grabH = std::max(0, bottom - top);
  g.clipped = g.grabW != g.frameW || g.grabH != g.frameH;

  if (!asIs) {
    g.staging = PixelBuffer::make(PixelFormat::BGRA, g.frameW, g.frameH);
    g.scaler = sws_getContext(g.frameW, g.frameH, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!g.scaler) throw Error("X11", 3, "Cannot scale the capture to " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (g.grabW > 0 && g.grabH > 0) g.attachSharedMemory();
}

ScreenGrabber::~ScreenGrabber() = default;

PixelBufferRef ScreenGrabber::grab() { return impl_->grab(); }

bool ScreenGrabber::usesSharedMemory() const { return impl_->shared != nullptr; }

}  // namespace platform
