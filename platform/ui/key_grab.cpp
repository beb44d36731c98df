#include "platform/ui/key_grab.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

#include "platform/core/concurrency/main_loop.h"

namespace platform::ui {

namespace {

constexpr uint32_t kNumLockKeysym = 0xff7f;  // XK_Num_Lock

// The modifier bit that Num Lock sets on this server (Mod2 on most), 0 when none.
uint16_t numLockMask(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
  xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols, kNumLockKeysym);
  if (!numLock) return 0;
  uint16_t mask = 0;
  if (auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    for (int m = 0; m < 8 && !mask; ++m)
      for (int k = 0; k < perModifier && !mask; ++k)
        for (xcb_keycode_t* n = numLock; *n != XCB_NO_SYMBOL; ++n)
          if (codes[m * perModifier + k] == *n) mask = uint16_t(1u << m);
    std::free(reply);
  }
  std::free(numLock);
  return mask;
}

class XcbKeyGrab final : public KeyGrab {
 public:
  XcbKeyGrab(uint32_t keysym, unsigned modifiers, MainLoop& loop, std::function<void()> onPress)
      : onPress_(std::move(onPress)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    if (!symbols) return;
    if (modifiers & Shift) mask_ |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Control) mask_ |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Alt) mask_ |= XCB_MOD_MASK_1;
    if (modifiers & Super) mask_ |= XCB_MOD_MASK_4;
    ignored_ = uint16_t(XCB_MOD_MASK_LOCK | numLockMask(connection_, symbols));
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
      for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k) keycodes_.push_back(*k);
      std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    status_ = keycodes_.empty() ? -1 : 0;
    // Every combination of the ignored locks: none, Caps Lock, Num Lock, both.
    for (xcb_keycode_t code : keycodes_) {
      for (uint16_t locks :
           {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), uint16_t(ignored_ & ~XCB_MOD_MASK_LOCK), ignored_}) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, uint16_t(mask_ | locks), code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
          if (status_ == 0) status_ = error->error_code;
          std::free(error);
        }
      }
    }
    if (status_ != 0) {
      ungrab();
      return;
    }
    watch_ = loop.watch(xcb_get_file_descriptor(connection_), MainLoop::Readable, [this](unsigned) { drain(); });
  }

  ~XcbKeyGrab() override {
    watch_.cancel();
    if (status_ == 0) ungrab();
    xcb_disconnect(connection_);
  }

  int status() const override { return status_; }

 private:
  void ungrab() {
    for (xcb_keycode_t code : keycodes_) xcb_ungrab_key(connection_, code, root_, XCB_MOD_MASK_ANY);
    xcb_flush(connection_);
  }

  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        bool ours = false;
        for (xcb_keycode_t code : keycodes_) ours |= code == press->detail;
        if (ours && (press->state & ~ignored_ & 0xff) == mask_ && onPress_) onPress_();
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection_)) watch_.cancel();  // the display went away
  }

  std::function<void()> onPress_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  uint16_t mask_ = 0;
  uint16_t ignored_ = XCB_MOD_MASK_LOCK;
  std::vector<xcb_keycode_t> keycodes_;
  int status_ = -1;
  FdWatch watch_;
};

}  // namespace

std::unique_ptr<KeyGrab> KeyGrab::grab(uint32_t keysym, unsigned modifiers, MainLoop& loop,
                                       std::function<void()> onPress) {
  return std::make_unique<XcbKeyGrab>(keysym, modifiers, loop, std::move(onPress));
}

}  // namespace platform::ui
