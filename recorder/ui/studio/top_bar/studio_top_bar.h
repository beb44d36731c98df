// The studio top bar's content: the talking-points pill, the shape picker (Landscape, Portrait)
// and the camera and microphone pills with their panels, and what each pick writes into the
// recorder's settings. The view (views/) lays it out and draws it.
//
// Threading: the main loop (the controller's).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recorder/capture/devices/capture_device.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/ui/studio/pills/pill_components.h"
#include "recorder/core/take/frame_aspect.h"

namespace recorder::studio {

struct ShapeButton {
  FrameAspect shape;
  std::string title;
  std::string symbol;
  std::string help;  // "16:9, YouTube"
  bool on;
};

struct DevicePill {
  PillLabel label;
  std::string help;
  std::string header;  // the panel's heading: "Camera" or "Microphone"
  bool empty;          // the panel then says "None connected"
  std::vector<PanelRow> rows;
  std::vector<std::string> ids;  // the device of each row
};

struct StudioTopBar {
  bool rolling = false;
  bool finalizing = false;
  FrameAspect shape = FrameAspect::landscape;
  std::optional<std::string> cameraID;
  std::optional<std::string> microphoneID;

  // The bar of a controller's current settings and phase (a missing shape reads as landscape).
  static StudioTopBar of(const RecorderController& c);
  friend bool operator==(const StudioTopBar&, const StudioTopBar&) = default;

  // "Points" or "Points (n)", lit while the points show on the stage (shown, and at least one).
  static PillLabel notesPill(const std::string& notesText, bool notesShown);
  static const char* notesHelp();
  std::vector<ShapeButton> shapeButtons() const;
  DevicePill cameraPill(const std::vector<CaptureDevice>& cameras, const std::optional<std::string>& defaultID) const;
  DevicePill microphonePill(const std::vector<CaptureDevice>& microphones,
                            const std::optional<std::string>& defaultID) const;

  bool wholeBarEnabled() const { return !finalizing; }
  bool devicesEnabled() const { return !rolling && !finalizing; }
  bool notesEnabled() const { return !finalizing; }
};

// Writes: landscape is stored as none.
void chooseShape(RecorderController& c, FrameAspect shape);
void chooseCamera(RecorderController& c, const std::string& uniqueID);
void chooseMicrophone(RecorderController& c, const std::string& uniqueID);

}  // namespace recorder::studio
