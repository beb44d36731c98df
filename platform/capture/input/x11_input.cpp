// X11 back-end of InputMonitor and PointerState. Events come from X Input 2 raw events selected
// on the root window: unlike core or XI2 device events they reach this client whatever window has
// the pointer or a grab. Raw events carry no screen position, so each one is paired with a
// QueryPointer, which also gives the modifier state. A pointer warp (XWarpPointer, as used by
// `xdotool mousemove`) moves no device and makes no raw event, so it is not reported.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/capture/input/input_monitor.h"
#include "platform/capture/input/pointer_state.h"
#include "platform/capture/x11/displays.h"
#include "platform/core/time/clock.h"

namespace platform {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

// One connection to $DISPLAY with its root window and the main display's origin in root pixels,
// which is (0, 0) of the global display space.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  Point origin;

  bool open() {
    if (c) xcb_disconnect(c);  // a second attempt starts afresh
    int screenNumber = 0;
    c = connectXcb(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root = it.data->root;
    auto displays = DisplayList::current();
    if (!displays.empty()) origin = {displays.front().rootBounds.x, displays.front().rootBounds.y};
    return true;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  struct Pointer {
    Point location;
    uint16_t mask = 0;
  };
  std::optional<Pointer> queryPointer() {
    auto r = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
    if (!r || !r->same_screen) return std::nullopt;
    // X11 has no backing scale: a root pixel is a point.
    return Pointer{{r->root_x - origin.x, r->root_y - origin.y}, r->mask};
  }
};

uint32_t modifiersOf(uint16_t mask) {
  uint32_t m = 0;
  if (mask & XCB_MOD_MASK_SHIFT) m |= kModifierShift;
  if (mask & XCB_MOD_MASK_CONTROL) m |= kModifierControl;
  if (mask & XCB_MOD_MASK_1) m |= kModifierAlt;
  if (mask & XCB_MOD_MASK_4) m |= kModifierSuper;
  if (mask & XCB_MOD_MASK_LOCK) m |= kModifierCapsLock;
  return m;
}

// Keysyms that type a character: Latin-1 and the legacy character sets, Unicode keysyms, and the
// keypad's digits, operators and space.
bool isPrintableKeysym(xcb_keysym_t k) {
  if (k >= 0x20 && k <= 0x7e) return true;
  if (k >= 0xa0 && k <= 0xff) return true;
  if (k >= 0x100 && k <= 0x20ff) return true;
  if (k >= 0x1000100 && k <= 0x110ffff) return true;
  if (k == 0xff80 /* KP_Space */ || k == 0xffbd /* KP_Equal */) return true;
  return k >= 0xffaa && k <= 0xffb9;  // KP_Multiply … KP_9
}

bool isModifierKeysym(xcb_keysym_t k) {
  // Shift_L … Hyper_R, ISO_Lock … ISO_Level5_Lock, Mode_switch, Num_Lock.
  return (k >= 0xffe1 && k <= 0xffee) || (k >= 0xfe01 && k <= 0xfe13) || k == 0xff7e || k == 0xff7f;
}

// The modifier a held key stands for (Caps Lock, a toggle, is read from the server's state).
uint32_t modifierOfKeysym(xcb_keysym_t k) {
  switch (k) {
    case 0xffe1:
    case 0xffe2: return kModifierShift;  // Shift_L, Shift_R
    case 0xffe3:
    case 0xffe4: return kModifierControl;  // Control_L, Control_R
    case 0xffe7:
    case 0xffe8:
    case 0xffe9:
    case 0xffea: return kModifierAlt;  // Meta_L … Alt_R
    case 0xffeb:
    case 0xffec: return kModifierSuper;  // Super_L, Super_R
    default: return 0;
  }
}

// Wheel buttons 4 to 7 are one scroll step each; a step is taken as 10 points.
constexpr double kPointsPerWheelStep = 10;

class X11InputMonitor final : public InputMonitor {
 public:
  explicit X11InputMonitor(const Clock& clock) : clock_(clock) {}
  ~X11InputMonitor() override { stop(); }

  bool start(SerialQueue& queue, Handler handler) override {
    if (thread_.joinable() || !conn_.open()) return false;
    xcb_connection_t* c = conn_.c;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return false;
    opcode_ = ext->major_opcode;
    auto version = reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) return false;

    struct {
      xcb_input_event_mask_t head;
      uint32_t mask;
    } select = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
                    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, conn_.root, 1, &select.head));
    if (error) {
      std::free(error);
      return false;
    }
    loadKeyboardMapping();
    if (auto pointer = conn_.queryPointer()) held_ = modifiersOf(pointer->mask) & ~kModifierCapsLock;
    if (::pipe2(wake_, O_CLOEXEC) != 0) return false;

    live_ = std::make_shared<std::atomic<bool>>(true);
    queue_ = &queue;
    handler_ = std::make_shared<Handler>(std::move(handler));
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    if (live_) live_->store(false);
    if (thread_.joinable()) {
      char byte = 0;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
      thread_.join();
    }
    for (int& fd : wake_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

 private:
  void loadKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(conn_.c);
    minKeycode_ = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto r =
        reply(xcb_get_keyboard_mapping_reply(conn_.c, xcb_get_keyboard_mapping(conn_.c, minKeycode_, count), nullptr));
    keysymsPerKeycode_ = 0;
    keysyms_.clear();
    if (!r) return;
    keysymsPerKeycode_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get()));
  }

  // The key's first keysym (unshifted, first group), or 0.
  xcb_keysym_t keysymOf(uint32_t keycode) const {
    if (keycode < minKeycode_ || keysymsPerKeycode_ == 0) return 0;
    size_t index = size_t(keycode - minKeycode_) * keysymsPerKeycode_;
    for (size_t i = 0; i < keysymsPerKeycode_ && index + i < keysyms_.size(); ++i)
      if (keysyms_[index + i] != 0) return keysyms_[index + i];
    return 0;
  }

  void run() {
    xcb_connection_t* c = conn_.c;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (live_->load()) {
      std::vector<xcb_generic_event_t*> batch;
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) batch.push_back(e);
      handle(batch);
      for (auto* e : batch) std::free(e);
      if (xcb_connection_has_error(c)) {
        reportLost("the display connection was lost");
        return;
      }
      if (!batch.empty()) continue;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  void reportLost(const std::string& reason) {
    if (!lost_) return;
    queue_->async([live = live_, lost = lost_, reason] {
      if (live->load()) lost(reason);
    });
  }

  void handle(const std::vector<xcb_generic_event_t*>& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
      xcb_generic_event_t* e = batch[i];
      const uint8_t type = e->response_type & 0x7f;
      if (type == XCB_MAPPING_NOTIFY) {
        loadKeyboardMapping();
        continue;
      }
      if (type != XCB_GE_GENERIC) continue;
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
      if (ge->extension != opcode_) continue;
      auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(e);
      // A burst of motion read in one go needs only its last position.
      if (ge->event_type == XCB_INPUT_RAW_MOTION && i + 1 < batch.size() && isRawMotion(batch[i + 1])) continue;
      translate(ge->event_type, raw->detail);
    }
  }

  bool isRawMotion(xcb_generic_event_t* e) const {
    if ((e->response_type & 0x7f) != XCB_GE_GENERIC) return false;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
    return ge->extension == opcode_ && ge->event_type == XCB_INPUT_RAW_MOTION;
  }

  void translate(uint16_t eventType, uint32_t detail) {
    InputEvent event;
    event.hostTimeNs = clock_.nowNanoseconds();
    switch (eventType) {
      case XCB_INPUT_RAW_MOTION: event.kind = InputEvent::Kind::Move; break;
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE: {
        const bool press = eventType == XCB_INPUT_RAW_BUTTON_PRESS;
        if (detail >= 4 && detail <= 7) {
          if (!press) return;  // a wheel step is its press
          event.kind = InputEvent::Kind::Scroll;
          event.deltaY = detail == 4 ? kPointsPerWheelStep : detail == 5 ? -kPointsPerWheelStep : 0;
          event.deltaX = detail == 6 ? kPointsPerWheelStep : detail == 7 ? -kPointsPerWheelStep : 0;
        } else {
          event.kind = press ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp;
          event.button = detail == 1   ? MouseButton::Left
                         : detail == 2 ? MouseButton::Middle
                         : detail == 3 ? MouseButton::Right
                                       : MouseButton::Other;
        }
        break;
      }
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        const xcb_keysym_t keysym = keysymOf(detail);
        const bool press = eventType == XCB_INPUT_RAW_KEY_PRESS;
        if (isModifierKeysym(keysym)) {
          if (const uint32_t bit = modifierOfKeysym(keysym)) held_ = press ? held_ | bit : held_ & ~bit;
          return;
        }
        event.kind = press ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp;
        event.printable = isPrintableKeysym(keysym);
        break;
      }
      default: return;
    }
    auto pointer = conn_.queryPointer();
    if (!pointer) return;  // the pointer is on another X screen
    event.location = pointer->location;
    // The modifiers held at the event are those the event stream has pressed and not released
    // before it: asked now, the server may already have seen them released (a quick Ctrl+C read
    // behind a busy moment).
    event.modifiers = held_ | (modifiersOf(pointer->mask) & kModifierCapsLock);
    deliver(event);
  }

  void deliver(const InputEvent& event) {
    queue_->async([live = live_, handler = handler_, event] {
      if (live->load()) (*handler)(event);
    });
  }

  const Clock& clock_;
  Connection conn_;
  uint8_t opcode_ = 0;
  xcb_keycode_t minKeycode_ = 0;
  uint8_t keysymsPerKeycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  uint32_t held_ = 0;  // modifiers held, from the raw key events; on the reader thread
  int wake_[2] = {-1, -1};
  std::shared_ptr<std::atomic<bool>> live_;
  SerialQueue* queue_ = nullptr;
  std::shared_ptr<Handler> handler_;
  std::thread thread_;
};

class X11PointerState final : public PointerState {
 public:
  std::optional<Point> location() override {
    std::lock_guard lock(mutex_);
    if (!connected()) return std::nullopt;
    auto pointer = conn_.queryPointer();
    if (!pointer) return std::nullopt;
    return pointer->location;
  }

  std::optional<CursorImage> currentCursor() override {
    std::lock_guard lock(mutex_);
    if (!connected() || !xfixes_) return std::nullopt;
    auto r = reply(xcb_xfixes_get_cursor_image_reply(conn_.c, xcb_xfixes_get_cursor_image(conn_.c), nullptr));
    if (!r || r->width == 0 || r->height == 0) return std::nullopt;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
    if (length < int(r->width) * int(r->height)) return std::nullopt;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    CursorImage image;
    image.width = r->width;
    image.height = r->height;
    image.hotSpot = {double(r->xhot), double(r->yhot)};
    image.argb.assign(pixels, pixels + size_t(r->width) * r->height);
    return image;
  }

 private:
  // Opens the connection on first use; XFixes must be announced (QueryVersion) before use.
  bool connected() {
    if (tried_) return ok_;
    tried_ = true;
    ok_ = conn_.open();
    if (!ok_) return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_.c, &xcb_xfixes_id);
    if (ext && ext->present) {
      auto v = reply(xcb_xfixes_query_version_reply(conn_.c, xcb_xfixes_query_version(conn_.c, 4, 0), nullptr));
      xfixes_ = v && v->major_version >= 1;
    }
    return true;
  }

  std::mutex mutex_;
  Connection conn_;
  bool tried_ = false, ok_ = false, xfixes_ = false;
};

}  // namespace

std::unique_ptr<InputMonitor> InputMonitor::makeDefault() {
  return std::make_unique<X11InputMonitor>(MonotonicClock::shared());
}

std::unique_ptr<PointerState> PointerState::makeDefault() { return std::make_unique<X11PointerState>(); }

}  // namespace platform
