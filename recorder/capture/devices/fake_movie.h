// The movie the camera and microphone source plays when a fake source is set: an asset with at
// most one video and one audio track, read pass by pass. Video comes out as NV12 frames, audio as
// 48 kHz mono Float32, both with the movie's own times.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/media/buffers/sample_buffer.h"

namespace recorder {

// One reading pass over the asset. Threading: one thread at a time.
class FakeMovieReader {
 public:
  virtual ~FakeMovieReader() = default;
  // The next sample of the kind, or nothing at the end (or when the pass has no such output).
  virtual std::optional<platform::SampleBuffer> nextVideo() = 0;
  virtual std::optional<platform::SampleBuffer> nextAudio() = 0;
  virtual void cancelReading() = 0;
};

class FakeMovieAsset {
 public:
  virtual ~FakeMovieAsset() = default;
  virtual bool hasVideoTrack() const = 0;
  virtual bool hasAudioTrack() const = 0;
  // A reader with outputs for the wanted tracks, started; null when it cannot be made or started.
  virtual std::unique_ptr<FakeMovieReader> makeReader(bool video, bool audio) = 0;
};

// Opens a movie; null when it cannot be opened as an asset with tracks.
using FakeMovieOpener = std::function<std::unique_ptr<FakeMovieAsset>(const std::filesystem::path&)>;

// The opener for movie files on disk.
FakeMovieOpener movieFileOpener();

}  // namespace recorder
