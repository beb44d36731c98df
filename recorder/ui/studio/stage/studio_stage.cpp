#include "recorder/ui/studio/stage/studio_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recorder/ui/island/island_model.h"

namespace recorder {

using Phase = RecorderController::Phase;
using Mode = RecorderController::Mode;

StageShape stageShape(std::optional<FrameAspect> aspect) {
  switch (aspect.value_or(FrameAspect::landscape)) {
    case FrameAspect::portrait: return {9.0 / 16.0, {330, 586}};
    case FrameAspect::square: return {1.0, {760, 428}};
    case FrameAspect::original:
    case FrameAspect::landscape: break;
  }
  return {16.0 / 9.0, {760, 428}};
}

platform::Size stageSize(platform::Size available, std::optional<FrameAspect> aspect) {
  const StageShape shape = stageShape(aspect);
  const double w = std::max(0.0, std::min(available.width, shape.cap.width));
  const double h = std::max(0.0, std::min(available.height, shape.cap.height));
  if (w / shape.ratio <= h) return {w, w / shape.ratio};
  return {h * shape.ratio, h};
}

StageLook stageLook(const StageInput& in) {
  StageLook look;
  const bool rolling = in.phase == Phase::rolling;
  const bool live = in.phase == Phase::ready || rolling;
  look.cameraShown = live;
  switch (in.phase) {
    case Phase::idle:
      if (in.status && in.status->kind == RecorderController::Status::Kind::failed) {
        look.message = in.status->text;
        look.messageSymbol = "exclamationmark.triangle.fill";
        look.messageWarns = true;
        look.tryAgain = !in.cameraMissing;
      } else if (in.cameraMissing && in.mode == Mode::studio) {
        look.message = kNoCameraMessage;
        look.messageSymbol = "video.slash.fill";
        look.messageWarns = true;
      }
      break;
    case Phase::warming:
      if (in.cameraWarning) {
        // Without any camera the studio cannot record at all: say so, not how a screen take goes on.
        look.message = in.cameraMissing && in.mode == Mode::studio ? kNoCameraMessage : *in.cameraWarning;
        look.messageSymbol = "video.slash.fill";
        look.messageWarns = true;
      } else {
        look.waking = true;
      }
      break;
    case Phase::ready:
    case Phase::rolling: break;
    case Phase::finalizing: look.message = "Saving…"; break;
  }
  look.recordingPill = rolling;
  look.pointsCard = in.notesVisible && live;
  look.recordEnabled = live || (in.phase == Phase::idle && in.mode == Mode::studio && !in.cameraMissing);
  look.recordSquare = rolling;
  look.recordHelp = rolling ? "Stop and open in the editor (Space)" : "Record (Space)";
  look.discardSlot = rolling;
  if (rolling) {
    look.discardTitle = in.discardArmed ? "Discard" : "Start over";
    look.discardHelp = in.discardArmed ? "Click again to throw this take away" : "Throw this take away and start again";
  }
  if (in.speechPreparing) look.statusLine = "Preparing transcription…";
  else if (rolling) look.statusLine = "Space to stop";
  else if (in.phase == Phase::ready) look.statusLine = "Space to record";
  look.borderWidth = rolling ? 2 : 1;
  look.borderRed = rolling;
  return look;
}

std::string stageElapsed(double seconds) { return island::elapsedText(seconds); }

std::string pointsHeading(int64_t index, int64_t count) {
  const int64_t last = count > 0 ? count - 1 : 0;
  return "POINT " + std::to_string(std::min(index, last) + 1) + " OF " + std::to_string(count);
}

}  // namespace recorder
