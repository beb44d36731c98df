// ScreenGrabber: pictures of one rectangle of the X root window as BGRA pixel buffers, taken
// through MIT-SHM (the server writes into a shared-memory segment; plain GetImage when the
// server has no MIT-SHM). The pointer is never part of a picture: the X server leaves its
// cursor out of every GetImage.
//
// Threading: one thread at a time (the stream's grab thread, or the caller of a screenshot).
// Errors: platform::Error with domain "X11": code 1 when no display can be reached, 2 when the
// root window's pixels are not 32-bit BGR, 3 when a grab fails (connection lost, server refusal).
#pragma once

#include <memory>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

class ScreenGrabber {
 public:
  // `source` is in root-window pixels; its parts outside the root window stay black. Pictures
  // are `width` × `height`: when that is the source's size, or one pixel less to make a side
  // even, the pixels are taken as they are from the source's top-left corner; any other size is
  // the whole source scaled to fit. `displayName` null means $DISPLAY.
  ScreenGrabber(Rect source, int width, int height, const char* displayName = nullptr);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // One picture of the source as it is now (a fresh buffer from the grabber's pool).
  PixelBufferRef grab();
  // False when the server has no MIT-SHM and every grab is copied through the socket.
  bool usesSharedMemory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
