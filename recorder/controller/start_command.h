// The recording choices of the editor's "start" command: its fields over the current settings.
//
//   {"type":"start","source":{"id":2},"webcam":true,"microphone":true,"systemAudio":false}
//
// "source"."id" → displayID (kept when missing or not a whole number from 0 to 4294967295),
// "webcam" → camera (false), "cameraId" → cameraID (none), "microphone" → microphone (true),
// "microphoneId" → microphoneID (none), "systemAudio" → systemAudio (false); a field of another
// type counts as missing. The studio shape and hide-other-apps stay as they are.
//
// Threading: a pure function.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "recorder/controller/recorder_controller.h"

namespace recorder {

RecorderController::Settings startSettings(const RecorderController::Settings& current, const nlohmann::json& command);

}  // namespace recorder
