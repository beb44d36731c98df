// FrameGrabber: the picture of a movie at a given time, upright (the track's display matrix
// applied) and at most a given size, as a BGRA buffer. Requests in rising time order decode
// forward without seeking; others seek to the keyframe before the time.
//
//   platform::FrameGrabber grabber("take.mov", {.maximumWidth = 320, .maximumHeight = 180});
//   if (auto image = grabber.imageAt(platform::MediaTime(2, 1))) use(*image->pixels);
//
// Which frame: the one on display at the time (the last frame that starts at or before it);
// before the first frame, the first frame when it starts within `toleranceAfter`. With
// `keyframeWithin`, a keyframe that starts at the time or at most that long after it is taken
// instead, decoded on its own, so that pictures far apart cost one frame each.
// Threading: one thread at a time.
// Errors: the constructor throws platform::Error(FrameGrabberCode::cannotRead, ...) when the file cannot be
// opened or read; imageAt gives nothing when there is no picture for the time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/time/media_time.h"
#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

class FrameGrabber {
 public:
  struct Options {
    MediaTime toleranceAfter = MediaTime::zero();
    int maximumWidth = 0;  // 0: no limit; pictures are scaled down to fit, never up
    int maximumHeight = 0;
    bool appliesPreferredTrackTransform = true;
    // Zero: always the frame on display. The movie's index must list its keyframes (every
    // QuickTime and MP4 file does); otherwise the frame on display is given.
    MediaTime keyframeWithin = MediaTime::zero();
  };
  struct Image {
    PixelBufferRef pixels;  // BGRA
    MediaTime actualTime;   // the frame's presentation time
  };

  explicit FrameGrabber(const std::filesystem::path& path);
  FrameGrabber(const std::filesystem::path& path, Options options);
  ~FrameGrabber();

  bool hasVideo() const;
  // The movie's duration, invalid when the file does not say.
  MediaTime duration() const;
  // Where the video samples the file indexes end (the last one's time plus one frame), which a
  // damaged header cannot inflate; invalid when the file keeps no index.
  MediaTime indexedVideoEnd() const;
  std::optional<Image> imageAt(MediaTime time);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
