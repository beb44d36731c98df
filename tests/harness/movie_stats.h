// The harness's JSON form of a movie writer's counters, under the manifest's key names; shared by
// the movie and take sub-commands.
#pragma once

#include <nlohmann/json.hpp>

#include "recorder/core/take/movie_writer.h"

namespace harness {

inline nlohmann::json statsJson(const recorder::MovieWriter::Stats& s) {
  return {{"frameCount", s.frameCount},
          {"droppedVideoBackpressureCount", s.droppedVideoBackpressureCount},
          {"droppedVideoNonMonotonicCount", s.droppedVideoNonMonotonicCount},
          {"droppedAudioBackpressureCount", s.droppedAudioBackpressureCount},
          {"droppedAudioNonMonotonicCount", s.droppedAudioNonMonotonicCount},
          {"droppedVideoCaptureQueueFullCount", s.droppedVideoCaptureQueueFullCount},
          {"droppedVideoCaptureLateCount", s.droppedVideoCaptureLateCount},
          {"droppedVideoCaptureDriverCount", s.droppedVideoCaptureDriverCount},
          {"droppedVideoEncoderCount", s.droppedVideoEncoderCount},
          {"droppedAudioEncoderCount", s.droppedAudioEncoderCount}};
}

}  // namespace harness
