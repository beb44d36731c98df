// IslandView: draws the capsule at the bottom right of the 820 × 120 pt panel for one state of
// the controller, and says which control a click hit and what its tooltip reads. It only draws
// and reports intents; the panel sends them to the controller.
//
// What moves is kept here on the caller's clock (seconds): the capsule springs in and out when
// the panel shows or hides it, its width springs to its content, a replaced status text fades
// out before the new one fades in, a live record dot breathes, the ring over the camera bubble
// turns while the camera wakes, and a pressed control shrinks to 90 %. While hidden, content
// changes jump.
//
// Threading: the main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"
#include "platform/ui/canvas.h"
#include "recorder/ui/island/island_model.h"

namespace recorder::island {

struct IslandState {
  Mode mode = Mode::done;
  bool warming = false;  // phase warming (setup shows "Starting…", the ring turns)
  std::optional<std::string> cameraWarning;
  std::optional<std::string> startingNote;
  std::optional<std::string> status;
  bool linkCopied = false;  // the status tells that the take's link is on the clipboard
  bool speechBusy = false;  // the speech model downloads or prepares
  bool paused = false;
  std::string clock = "0:00";                                    // elapsed text while recording
  bool camera = false, microphone = false, systemAudio = false;  // the recording choices
  platform::PixelBufferRef cameraPicture;                        // the camera's latest picture (BGRA), if any
  float level = 0;
  bool discardArmed = false;
};

enum class Control {
  record,
  pause,
  discard,
  close,
  cameraToggle,
  cameraMenu,
  microphoneToggle,
  microphoneMenu,
  systemAudioToggle,
  displayMenu,
};

// The tooltip of `control` in `state`.
std::string tooltip(Control control, const IslandState& state);
// Whether the capsule shows the camera bubble in `state`.
bool showsCameraBubble(const IslandState& state);

class IslandView {
 public:
  IslandView();
  void draw(platform::ui::Canvas& canvas, const IslandState& state, double now);
  // The control under `location` (bottom-left points) as last drawn.
  std::optional<Control> hit(platform::Point location) const;
  // Where `control` was last drawn.
  std::optional<platform::Rect> frameOf(Control control) const;
  // The panel wants the island visible (springs in) or not (springs out).
  void setShown(bool shown, double now);
  // The control held down under the pointer, if any.
  void setPressed(std::optional<Control> control, double now);
  // Whether anything still moves at `now` (the caller keeps drawing while it does).
  bool animating(double now) const;
  // The capsule as last drawn (bottom-left points, springing included; its corners are half its
  // height); none before the first drawing.
  std::optional<platform::Rect> capsule() const { return capsule_; }

 private:
  struct Drawn {
    platform::Rect area;
    Control control;
  };
  std::vector<Drawn> targets_;
  std::optional<platform::Rect> capsule_;
  bool shown_ = false;
  Spring presence_;
  Spring width_;
  std::optional<Control> pressed_;
  Spring press_;
  // The status text on screen and the one it replaced, with the time of the change.
  struct Drawing {
    double width = 0;
    std::function<void(platform::ui::Canvas&, double x, double midY)> draw;
  };
  std::string labelKey_;
  Drawing label_, previousLabel_;
  double labelChangedAt_ = -1e9;
  bool firstDraw_ = true;
  bool liveDot_ = false;
  double dotSince_ = 0;
  bool pulsing_ = false;
  bool ringTurning_ = false;
};

}  // namespace recorder::island
