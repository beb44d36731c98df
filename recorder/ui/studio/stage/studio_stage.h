// The studio stage as values: its size for a shape, and what it shows in each state of the
// recorder (the camera picture, the waking screen, a message, the recording pill, the points
// card, the record button, the left slot and the status line). The window draws from these.
//
//   auto size = stageSize({900, 600}, settings.studioAspect);   // 760 × 427.5 for landscape
//   auto look = stageLook({phase, mode, status, cameraWarning, speechBusy, notesVisible});
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>

#include "platform/core/geometry.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/take/frame_aspect.h"

namespace recorder {

struct StageShape {
  double ratio;        // width ÷ height
  platform::Size cap;  // the largest stage, in points
};

// A missing shape is landscape.
StageShape stageShape(std::optional<FrameAspect> aspect);
// The stage in `available` points: the shape's proportions, as large as fits in both the space
// and the shape's cap.
platform::Size stageSize(platform::Size available, std::optional<FrameAspect> aspect);

// What the idle studio says when no camera is connected.
inline constexpr const char* kPointsCardHelp = "Click or \u2192 for the next point, \u2190 to go back";
inline constexpr const char* kNoCameraMessage = "No camera is connected \u2014 plug one in to record in the studio";

struct StageInput {
  RecorderController::Phase phase = RecorderController::Phase::idle;
  RecorderController::Mode mode = RecorderController::Mode::screen;
  std::optional<RecorderController::Status> status;
  std::optional<std::string> cameraWarning;
  bool speechPreparing = false;  // the speech model downloads or prepares
  bool notesVisible = false;
  bool discardArmed = false;
  bool cameraMissing = false;  // no camera is connected: a studio take cannot start
};

struct StageLook {
  bool cameraShown = false;  // the picture is visible (hidden: transparent, blurred, scaled)
  bool waking = false;       // the waking screen
  std::optional<std::string> message;
  std::optional<std::string> messageSymbol;  // none: no symbol
  bool messageWarns = false;                 // orange symbol
  bool tryAgain = false;
  bool recordingPill = false;
  bool pointsCard = false;
  bool recordEnabled = false;
  bool recordSquare = false;  // the red disc turned into a small square
  std::string recordHelp;
  bool discardSlot = false;  // "Start over" instead of the microphone meter
  std::string discardTitle;
  std::string discardHelp;
  std::optional<std::string> statusLine;
  double borderWidth = 1;
  bool borderRed = false;
};

StageLook stageLook(const StageInput& input);

// The running time: minutes without padding, seconds with two digits ("0:00", "61:00").
std::string stageElapsed(double seconds);

// The points card's heading: "POINT 3 OF 5".
std::string pointsHeading(int64_t index, int64_t count);

}  // namespace recorder
