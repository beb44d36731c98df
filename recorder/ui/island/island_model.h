// The island's rules, free of any toolkit: which mode the capsule shows for the controller's
// state, the elapsed-time text, the microphone meter's lit bars, where the 820 × 120 pt panel
// goes on a screen's visible frame (remembered as the "islandOffset" user default: the distance
// from the visible frame's right edge and bottom), and the discard button's two clicks.
//
// Coordinates here have their origin at the bottom left, y up (the panel's own frame of
// reference); the window layer converts to X's top-left pixels.
//
// Threading: the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/lifetime.h"
#include "platform/core/geometry.h"
#include "recorder/capture/devices/capture_device.h"
#include "recorder/core/controller/recorder_phase.h"

namespace platform {
class UserDefaults;
}

namespace recorder::island {

constexpr double kPanelWidth = 820, kPanelHeight = 120;

enum class Mode { setup, starting, recording, saving, done };

Mode mode(RecorderPhase::Phase phase, bool autoRoll, bool hasCameraWarning);
// "m:ss" of the whole seconds of `takeSeconds` + 0.01 s; minutes unbounded ("75:03").
std::string elapsedText(double takeSeconds);
// How many of the meter's four bars are lit: bar i lights when level > 0.25·i; NaN lights none.
int litBars(float level);

struct Offset {
  double dx = 0, dy = 12;  // from the right edge, from the bottom
};
// The stored offset: [dx, dy] (a one-element array gives both the same value); anything else
// gives the default (0, 12).
Offset storedOffset(platform::UserDefaults& defaults);
void storeOffset(platform::UserDefaults& defaults, platform::Rect area, platform::Rect frame);
// The panel's origin on the visible frame `v`, rounded to whole points (halves away from zero).
platform::Point origin(platform::Rect v, Offset offset);

// The source controls' menus: one row per choice, the current one selected.
struct MenuRow {
  std::string title;
  bool selected = false;
  bool enabled = true;  // a row that only informs ("None connected") is not a choice
};
// A device menu: a row per device, in order; the current device is the saved id, else the
// system's default (a saved id of a device that is gone selects no row). Without devices one
// row that cannot be chosen says "None connected".
std::vector<MenuRow> deviceRows(const std::vector<CaptureDevice>& devices, const std::optional<std::string>& saved,
                                const std::optional<std::string>& systemDefault);
// A screen the display menu offers: its display id and name.
struct ScreenChoice {
  uint32_t displayID = 0;
  std::string name;
};
// The display menu shows what a take records: while a window or area is recorded, its row
// (`areaTitle`) comes first and is selected; then "Display under the pointer" (selected when no
// display is chosen and no area is recorded), then a row per screen. `displayChoice` maps a row
// back to the display it records (none: the one under the pointer); the area's own row maps to
// nothing (it is already what records).
std::vector<MenuRow> displayRows(const std::vector<ScreenChoice>& screens, std::optional<uint32_t> chosen,
                                 const std::optional<std::string>& areaTitle = std::nullopt);
struct DisplayChoice {
  bool changes = false;               // false: the row of what already records
  std::optional<uint32_t> displayID;  // none: the display under the pointer
  friend bool operator==(const DisplayChoice&, const DisplayChoice&) = default;
};
DisplayChoice displayChoice(const std::vector<ScreenChoice>& screens, size_t row, bool areaShown);
inline constexpr const char* kUnderPointer = "Display under the pointer";
inline constexpr const char* kNoneConnected = "None connected";

// A value that follows its target like a damped spring: `response` is the period of the
// undamped swing in seconds, `damping` the damping fraction (below 1). A new target starts from
// where the value is and how fast it moves. Times are seconds on one clock.
class Spring {
 public:
  Spring(double response, double damping, double value);
  void setTarget(double target, double now);
  void jump(double value);  // there at once
  double target() const { return to_; }
  double value(double now) const;
  // Within a thousandth of the target's distance scale and nearly still.
  bool settled(double now) const;

 private:
  double velocity(double now) const;
  double omega_, zeta_;
  double from_, to_, v0_ = 0, start_ = 0;
};

// A live record dot breathes: its opacity `seconds` after it came on screen, from 1 to 0.45 and
// back every 1.8 s, easing in and out.
double pulseOpacity(double seconds);
// One text replacing another, `seconds` after the change: the old one fades out (ease-in over
// 0.08 s) before the new one fades in (ease-out over 0.18 s, after 0.1 s).
double fadeOutOpacity(double seconds);
double fadeInOpacity(double seconds);
inline constexpr double kCrossFadeSeconds = 0.28;

// The discard button: the first click arms it for 3 s, a second click within them discards.
class DiscardButton {
 public:
  DiscardButton(platform::Executor& mainLoop, std::function<void()> onChange);
  // Returns true when this click discards the take.
  bool click();
  bool armed() const { return armed_; }
  // A change of mode disarms at once.
  void disarm();

 private:
  std::function<void()> onChange_;
  bool armed_ = false;
  platform::Lifetime life_;  // the resets; last, so it ends first
};

}  // namespace recorder::island
