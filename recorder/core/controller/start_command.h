// The recording choices of the editor's "start" command: its fields over the current settings.
//
//   {"type":"start","source":{"id":2},"webcam":true,"microphone":true,"systemAudio":false}
//
// "source"."id" → displayID (kept when missing or not a number), "webcam" → camera (false),
// "cameraId" → cameraID (none), "microphone" → microphone (true), "microphoneId" → microphoneID
// (none), "systemAudio" → systemAudio (false); a field of another type counts as missing. The
// studio shape and hide-other-apps stay as they are. A "source"."id" that is a number but no
// display id (not a whole number from 0 to 4294967295), or that names no display connected now,
// refuses the command.
//
//   StartSettings start = startSettings(controller.settings(), command,
//                                       [&](uint32_t id) { return controller.hasDisplay(id); });
//   if (start.refusal) ...answer it...; else ...start with start.settings...
//
// Threading: a pure function.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "recorder/core/controller/recorder_controller.h"

namespace recorder {

struct StartSettings {
  RecorderController::Settings settings;  // the choices, when not refused
  std::optional<std::string> refusal;     // why the command is refused
};

// `hasDisplay`: whether a display with the id is connected.
StartSettings startSettings(const RecorderController::Settings& current, const nlohmann::json& command,
                            const std::function<bool(uint32_t)>& hasDisplay);

}  // namespace recorder
