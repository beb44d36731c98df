// IslandView: draws the capsule at the bottom right of the 820 × 120 pt panel for one state of
// the controller, and says which control a click hit. It only draws and reports intents; the
// panel sends them to the controller.
//
// Threading: the main loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/ui/canvas.h"
#include "recorder/island/island_model.h"

namespace recorder::island {

struct IslandState {
  Mode mode = Mode::done;
  bool warming = false;                       // phase warming (setup shows "Starting…")
  std::optional<std::string> cameraWarning;
  std::optional<std::string> startingNote;
  std::optional<std::string> status;
  bool paused = false;
  std::string clock = "0:00";                 // elapsed text while recording
  bool microphone = false;
  float level = 0;
  bool discardArmed = false;
};

enum class Control { record, pause, discard, close };

class IslandView {
 public:
  void draw(platform::ui::Canvas& canvas, const IslandState& state);
  // The control under `location` (bottom-left points) as last drawn.
  std::optional<Control> hit(platform::Point location) const;

 private:
  std::vector<std::pair<platform::Rect, Control>> targets_;
};

}  // namespace recorder::island
