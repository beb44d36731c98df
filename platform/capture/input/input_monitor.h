// Pointer and key events of the whole desktop (`InputMonitor`), delivered on a serial queue of
// the caller's choice, for the cursor recorder and the activity-signals recorder. Key events are
// counted, never turned into text: an event says only that a key went down or up, which modifiers
// were held and whether the key types a printable character.
//
//   auto monitor = platform::InputMonitor::makeDefault();
//   monitor->start(queue, [](const platform::InputEvent& e) { ... });   // on `queue`
//   ...
//   monitor->stop();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/geometry.h"
#include "platform/core/concurrency/serial_queue.h"

namespace platform {

enum class MouseButton { None, Left, Middle, Right, Other };

// Modifier keys held at a key event (bit flags in `InputEvent::modifiers`).
enum ModifierFlags : uint32_t {
  kModifierShift = 1u << 0,
  kModifierControl = 1u << 1,
  kModifierAlt = 1u << 2,    // Alt / Option
  kModifierSuper = 1u << 3,  // Super / Command
  kModifierCapsLock = 1u << 4,
};

struct InputEvent {
  enum class Kind {
    Move,        // the pointing device moved the pointer (also while buttons are held); warps are no events
    ButtonDown,  // `button` went down
    ButtonUp,    // `button` went up
    Scroll,      // one wheel step or more: `deltaX`, `deltaY`
    KeyDown,     // a key other than a modifier went down
    KeyUp,       // a key other than a modifier went up
  };

  Kind kind = Kind::Move;
  int64_t hostTimeNs = 0;  // host clock (CLOCK_MONOTONIC) time of the event
  Point location;          // pointer position, global display space in points (main display's top-left at 0,0)
  MouseButton button = MouseButton::None;  // ButtonDown and ButtonUp only
  // Scroll distance in points: deltaY > 0 when the wheel turns up (away from the user), deltaX > 0
  // when it turns left. Zero for other kinds.
  double deltaX = 0, deltaY = 0;
  uint32_t modifiers = 0;  // ModifierFlags held when the event happened
  bool printable = false;  // KeyDown and KeyUp: the key types a printable character (space included)
};

// Listens to every pointer and key event of the desktop, whichever application receives it.
//
// Threading: `start` and `stop` from any thread (never from inside the handler's queue while
// another thread waits on it). The handler runs on the queue given to `start`, in event order.
// After `stop` returns no handler call begins, also for events already queued (a caller that
// wants those runs an empty `queue.sync` before stopping); the queue must outlive the monitor's run from
// `start` to `stop`. Queued calls hold only the handler, never the monitor.
class InputMonitor {
 public:
  using Handler = std::function<void(const InputEvent&)>;
  // Why events stopped for good while the monitor ran (the display connection was lost).
  using LostHandler = std::function<void(const std::string& reason)>;

  virtual ~InputMonitor() = default;
  // Starts delivering events to `handler` on `queue`. Returns false, and delivers nothing, when
  // the desktop's input events cannot be read (no display, no input extension). Call it once.
  virtual bool start(SerialQueue& queue, Handler handler) = 0;
  // Stops delivery. Safe to call more than once, and without a successful `start`.
  virtual void stop() = 0;
  // Set before `start`: called once, on the handler's queue, when events stop coming on their
  // own; never after `stop` has returned.
  void setLostHandler(LostHandler handler) { lost_ = std::move(handler); }

  // The X11 monitor on $DISPLAY (X Input 2 raw events).
  static std::unique_ptr<InputMonitor> makeDefault();

 protected:
  LostHandler lost_;
};

}  // namespace platform
