// What a movie file holds as stored, read packet by packet without decoding: how many frames
// its first video track has and where that track and the first audio track begin and end. A
// file cut short (a recorder that was killed) is read up to its last whole packet.
//
// Threading: any thread. Errors: nothing when the file cannot be read as a movie; never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/core/time/media_time.h"

namespace platform {

struct MovieExtent {
  int64_t videoFrames = 0;              // whole packets of the first video track
  MediaTime videoEnd;                   // movie time at the end of its last frame; invalid without one
  std::optional<MediaTime> audioStart;  // movie time of the first audio packet
  MediaTime audioEnd;                   // movie time at the end of the last audio packet; invalid without one
};

std::optional<MovieExtent> readMovieExtent(const std::filesystem::path& path);

}  // namespace platform
