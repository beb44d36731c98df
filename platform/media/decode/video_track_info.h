// What a movie file says about its first video track, read from the container and the codec
// parameters without decoding a frame: the picture size, the display matrix, the codec's
// four-character code, colour tags and bit depth, the frame rate and the duration.
//
// Errors: readVideoTrack throws platform::Error(MediaFileCode::cannotRead, …) when the file cannot be opened
// or read as a movie and ("MediaFile", 2, "no video track") when it has no video track.
// Threading: any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/time/media_time.h"

namespace platform {

// A display matrix in QuickTime's form: a point (x, y) of the stored picture is shown at
// (a·x + c·y + tx, b·x + d·y + ty).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

enum class TransferFunction : uint8_t { Other, HLG, PQ };

struct VideoTrackInfo {
  int naturalWidth = 0, naturalHeight = 0;  // stored picture size (sample aspect applied to the width)
  AffineTransform transform;                // identity when the file has no display matrix
  // The codec's four-character code, most significant byte first ('avc1' = 0x61766331); nothing
  // when the track's codec is unknown.
  std::optional<uint32_t> fourcc;
  TransferFunction transfer = TransferFunction::Other;
  bool bt2020Primaries = false;
  std::optional<int> bitsPerComponent;  // when the pixel format says
  double nominalFrameRate = 0;          // frames per second, 0 when unknown
  MediaTime duration;                   // of the file; invalid when unknown
  std::string codecName;                // FFmpeg's short name of the codec ("mpeg2video"); empty when unknown
};

VideoTrackInfo readVideoTrack(const std::filesystem::path& path);

// The number of keyframes (packets marked as sync samples) of the first video track, read as
// stored without decoding; -1 when the file cannot be read or has no video track. Never throws.
int64_t countKeyframes(const std::filesystem::path& path);

// How many video tracks (cover pictures not counted) and audio tracks a movie file has; nothing
// when it cannot be read as a movie. Never throws.
struct TrackCounts {
  int video = 0;
  int audio = 0;
};
std::optional<TrackCounts> countTracks(const std::filesystem::path& path);

}  // namespace platform
