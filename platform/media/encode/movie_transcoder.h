// Re-encodes a movie file into one the editor can cut on: the first video track decoded, turned
// upright by its display matrix, converted to BT.709 8-bit 4:2:0 (HLG and PQ tone-mapped),
// cropped to even width and height, resampled to a constant frame rate and encoded as H.264; the
// first audio track re-encoded as AAC (mixed down without ever clipping). The movie starts at the
// input's earliest track: a late start (an MPEG-TS file's 1.4 s) is taken off every track alike.
// Written through the movie writer (asset_writer.h).
//
//   platform::TranscodeOptions options;
//   options.frameRate = 30;
//   options.compression.averageBitRate = 4'000'000;
//   auto result = platform::transcodeMovie("in.mov", "out.mp4.part", options);
//
// Errors: throws platform::Error(MediaFileCode::cannotRead, …) when the input cannot be opened, read or
// decoded, ("MediaFile", 2, "no video track") without a video track, ("MediaFile", 3, …) when
// the picture cannot be converted, and ("AssetWriter", …) when the output cannot be written.
// Threading: runs on the caller's thread (decoding and conversion) and the writer's two encoder
// threads; onProgress is called on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/media/encode/asset_writer.h"
#include "platform/media/decode/video_track_info.h"

namespace platform {

struct TranscodeOptions {
  MovieFileType fileType = MovieFileType::QuickTime;
  int frameRate = 30;            // output frames per second, 1 or more
  VideoCompression compression;  // H.264; expectedSourceFrameRate is set to frameRate
  AudioSettings audio{48000, 2, 128000, AudioChannelLayoutTag::Stereo};
  int encoderThreads = 0;  // 0: as many as the machine has cores
  // The share of the input's duration converted so far (0…1), after each video frame.
  std::function<void(double)> onProgress;
};

struct TranscodeResult {
  int width = 0, height = 0;  // of the written picture
  int64_t frames = 0;
  bool audio = false;  // an audio track was written
};

TranscodeResult transcodeMovie(const std::filesystem::path& input, const std::filesystem::path& output,
                               const TranscodeOptions& options);

// The libavfilter steps that show a picture stored under `transform` upright ("" when it is
// upright already): a mirror first, then quarter turns, or a rotation for other angles.
std::string uprightFilter(const AffineTransform& transform);

}  // namespace platform
