// Joins the first video track of one file and the first audio track of another into a new movie
// without re-encoding: packets are copied as they are, each file's timeline moved to start at
// its earliest track, the video track keeps its display matrix, and audio that would run past the
// end of the video is left out.
//
// Errors: throws platform::Error(MediaFileCode::cannotRead, …) when an input cannot be opened or read,
// ("MediaFile", 2, "no video track") when the video file has none, and ("MediaFile", 4, …) when
// the output cannot be written. A codec the container cannot hold is said with what would fit:
// "an MPEG-4 (.mp4) file cannot hold flac audio; convert the audio to AAC first", or "…; a
// QuickTime (.mov) file can" (each piece of advice is tried on a header written into memory).
// Threading: runs on the caller's thread.
#pragma once

#include <filesystem>

#include "platform/media/encode/asset_writer.h"

namespace platform {

struct MuxResult {
  bool audio = false;  // the audio file had an audio track, and it was written
};

MuxResult muxStreams(const std::filesystem::path& videoFile, const std::filesystem::path& audioFile,
                     const std::filesystem::path& output, MovieFileType fileType);

}  // namespace platform
