// Reading other applications' user-interface trees: `AccessibilityElement` is one element of
// another application (a window, a button, a text field …) whose attributes are read by the names
// "AXRole", "AXTitle", "AXChildren" …; `Accessibility` is the system side: whether this process
// may read those trees, the element of an application and the element under a screen point.
//
// `Accessibility::shared()` is the AT-SPI 2 implementation (see atspi_accessibility.cpp for the
// table that maps each attribute name to AT-SPI); tests give the recorder fakes of both classes.
//
//   auto app = platform::Accessibility::shared().application(pid);
//   if (auto title = app ? app->attribute("AXTitle") : std::nullopt) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/geometry.h"

namespace platform {

class AccessibilityElement;
using AccessibilityElementRef = std::shared_ptr<AccessibilityElement>;

// The value of one attribute: text, a flag, a number, one element or a list of elements.
using AccessibilityValue =
    std::variant<std::string, bool, double, AccessibilityElementRef, std::vector<AccessibilityElementRef>>;

// One element of another application's user-interface tree.
// Threading: an element may be used from any thread, one call at a time per process is enough
// (the AT-SPI implementation serialises its calls internally). Reads block for at most the
// messaging time-out when the application does not answer.
class AccessibilityElement {
 public:
  virtual ~AccessibilityElement() = default;
  // The attribute called `name`, or nothing when the element has no such attribute, the
  // application does not answer or the read fails.
  virtual std::optional<AccessibilityValue> attribute(std::string_view name) const = 0;
  // Whether both handles name the same element of the same application.
  virtual bool isEqual(const AccessibilityElement& other) const = 0;
  // Equal elements have equal hashes.
  virtual size_t hash() const = 0;
  // The longest wait for an answer from the element's application.
  virtual void setMessagingTimeout(double seconds) = 0;
};

// The system side of accessibility.
// Threading: any thread.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // True when this process can read other applications' trees: on AT-SPI, when the
  // accessibility bus is reachable and accessibility is switched on.
  virtual bool isProcessTrusted() = 0;
  // Whether accessibility is switched on for the session, and switching it on or off. Switching
  // makes toolkits that watch the setting expose their trees. Errors are ignored.
  virtual bool isEnabled() = 0;
  virtual void setEnabled(bool enabled) = 0;
  // The element of the running application with process id `pid`, or null.
  virtual AccessibilityElementRef application(int32_t pid) = 0;
  // The deepest element under `point` (global display space, points, origin at the top-left of
  // the main display), waiting at most `timeoutSeconds` for each answer; null when none.
  virtual AccessibilityElementRef elementAt(Point point, double timeoutSeconds) = 0;

  // The AT-SPI 2 implementation, created on first use.
  static Accessibility& shared();
};

}  // namespace platform
