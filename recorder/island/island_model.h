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
#include <string>

#include "platform/core/concurrency/executor.h"
#include "platform/core/geometry.h"
#include "recorder/controller/recorder_controller.h"

namespace platform {
class UserDefaults;
}

namespace recorder::island {

constexpr double kPanelWidth = 820, kPanelHeight = 120;

enum class Mode { setup, starting, recording, saving, done };

Mode mode(RecorderController::Phase phase, bool autoRoll, bool hasCameraWarning);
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
  platform::Executor& mainLoop_;
  std::function<void()> onChange_;
  bool armed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace recorder::island
