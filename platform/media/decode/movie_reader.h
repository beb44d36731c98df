// MovieReader: decodes the video and audio of a movie file, sample by sample, in the order they
// are stored, each with its movie time. Video comes out as PixelBuffers of one chosen format at
// the stream's coded size (the decoder's own pictures, shared rather than copied, when they
// already are in that format and BT.709, and nothing is scaled or turned); audio as interleaved
// runs in one chosen AudioFormat (resampled and remixed as needed). Used to play a movie file as
// if it were a camera and a microphone.
//
//   platform::MovieReader reader("clip.mov", {.pixelFormat = platform::PixelFormat::NV12});
//   while (auto sample = reader.nextSample()) {
//     if (sample->isVideo()) showFrame(*sample->imageBuffer(), sample->presentationTime());
//     else playAudio(*sample->audioPayload(), sample->presentationTime());
//   }
//   reader.seek(platform::MediaTime::zero());  // loop
//
// Times: presentation times are movie times (the file's own timeline, edit lists applied) on the
// nanosecond timescale; a video sample's duration is the frame's duration when the file knows it.
// Audio times are exact to the sample: they follow the decoded samples through the resampler.
// Threading: one thread at a time; a reader may move between threads.
// Errors: the constructor throws platform::Error(MovieReaderCode::cannotRead, ...) when the file cannot be
// opened or read, ("MovieReader", 2, ...) when it has none of the tracks asked for, and
// ("MovieReader", 3, ...) when its audio cannot be converted to the format asked for or YUYV
// frames are asked to be turned upright.
// Damaged packets later on are skipped; the end of the file is the end of the samples.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/time/media_time.h"
#include "platform/media/buffers/pixel_buffer.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform {

class MovieReader {
 public:
  struct Options {
    bool video = true;  // decode the first video track
    PixelFormat pixelFormat = PixelFormat::BGRA;
    int width = 0, height = 0;  // frames scaled to this size; 0: the stream's own
    // Frames turned upright by the track's display matrix (after the scaling above, so a quarter
    // turn swaps width and height), as a player shows them. Not for YUYV.
    bool upright = false;
    // Threads decoding video pictures (the decoder's own frame and slice threads); 0: as many as
    // the process may run on. Frames still come out one at a time, in order.
    int decoderThreads = 1;
    bool audio = true;  // decode the first audio track
    AudioFormat audioFormat{48000, 1, SampleFormat::Float32};
  };

  struct VideoTrack {
    int width = 0, height = 0;  // coded size, before the rotation below
    double frameRate = 0;       // average frames per second, 0 when unknown
    int rotation = 0;           // clockwise degrees (0, 90, 180, 270) that make the picture upright
    bool mirrored = false;      // mirror horizontally before rotating
  };
  struct AudioTrack {
    int sampleRate = 0;  // of the file, before conversion
    int channels = 0;
  };

  explicit MovieReader(const std::filesystem::path& path);
  MovieReader(const std::filesystem::path& path, Options options);
  ~MovieReader();
  MovieReader(MovieReader&&) noexcept;
  MovieReader& operator=(MovieReader&&) noexcept;

  const std::optional<VideoTrack>& videoTrack() const;
  const std::optional<AudioTrack>& audioTrack() const;
  // The movie's duration, invalid when the file does not say.
  MediaTime duration() const;

  // The next video or audio sample, or nothing at the end of the file.
  std::optional<SampleBuffer> nextSample();
  // Why reading stopped before the end of the movie, empty when it did not: a failed read, or,
  // once the samples have run out, a file cut short ("clip.mp4 is cut short: 4.9 s of 10 s
  // readable") whose tracks end well before the length its header declares.
  std::string readError() const;
  // Goes back or forward to `time`: the next samples start at the video keyframe at or before it.
  void seek(MediaTime time);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
