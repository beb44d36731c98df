// The workspace: which application is in front and when another one becomes active. On X11
// the front application is the owner of the window in the root's `_NET_ACTIVE_WINDOW` (EWMH):
// its process id from `_NET_WM_PID`, its application id and name from `WM_CLASS`.
//
// Application ids: the class part of `WM_CLASS` in lower case ("xterm", "firefox",
// "google-chrome"), which stands where other systems have bundle identifiers; the name is that
// class as the application spells it ("XTerm").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct RunningApplication {
  int32_t processIdentifier = 0;                // 0 when the window does not say
  std::optional<std::string> bundleIdentifier;  // absent when the window has no WM_CLASS
  std::optional<std::string> localizedName;
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// Keeps an activation observation alive; destroying it ends the observation.
class ActivationObservation {
 public:
  virtual ~ActivationObservation() = default;
};

// Threading: any thread. Activation callbacks arrive on the observation's own thread, one at a
// time; none arrives after the observation is destroyed.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // The application owning the active window, or nothing (no display, no active window).
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Calls `onActivate` each time an application other than the previous front one becomes
  // active. Null when the display cannot be reached.
  virtual std::unique_ptr<ActivationObservation> observeActivations(
      std::function<void(const RunningApplication&)> onActivate) = 0;

  // The X11 (EWMH) implementation on $DISPLAY.
  static Workspace& shared();
};

}  // namespace platform
