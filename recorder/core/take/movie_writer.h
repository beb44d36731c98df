// MovieWriter: one QuickTime movie file of a take, one video track and any number of audio
// tracks, fed live from the capture queues. A sample is written only when its presentation time
// lies inside the session window [sessionStart, stopAt] (both ends included) and is later than
// the previous sample of its track; a sample that meets a busy encoder is dropped and counted,
// never waited for. The counters (`Stats`) go into the take's manifest: `frameCount` is the number
// of frames in the file, and every frame of the take's window that is not there is counted by
// the stage that lost it (capture, writer, encoder).
//
//   recorder::MovieWriter writer(url);
//   writer.addVideo(recorder::MovieWriter::videoSettings(1920, 1080, 60, platform::VideoCodec::HEVC,
//                                                        recorder::MovieWriter::Rate::quality(0.88), 0.5));
//   int mic = writer.addAudio(1, 128000);
//   if (!writer.prepare()) ...;
//   writer.start(roll);                // movie time 0
//   writer.appendVideo(frame);         // from the capture queues
//   writer.stop(stopTime);             // later samples are refused
//   bool complete = writer.finish(stopTime);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/time/media_time.h"
#include "platform/media/encode/asset_writer.h"
#include "platform/media/buffers/sample_buffer.h"

namespace recorder {

// Ownership: the writer owns its asset writer and inputs; destroying it leaves the file as it is.
// Threading: set-up (constructor, addVideo, addAudio, prepare) and start/stop/finish/cancel from
// the take's owner; appendVideo and appendAudio from the capture queues, concurrently; stats,
// firstAudioPTS and lastVideoPTS from any thread. All checks and appends run under one lock, so
// per-track order, counters and the window are exact. finish blocks its caller until the file is
// closed (it never holds the lock while waiting).
// Errors: the constructor throws the asset writer's platform::Error; everything else reports
// false and logs. A write that fails while the movie is written (a full disk) ends the movie:
// `onFailure` hears of it at once, and the file keeps what was written before it.
class MovieWriter {
 public:
  struct Stats {
    int64_t frameCount = 0;                     // video samples written
    int64_t droppedVideoBackpressureCount = 0;  // video input not ready
    int64_t droppedVideoNonMonotonicCount = 0;  // not later than the last written video sample
    int64_t droppedAudioBackpressureCount = 0;  // the track's input not ready
    int64_t droppedAudioNonMonotonicCount = 0;  // not later than the track's last written sample
    // Frames of the take that never reached the writer: the capture skipped them.
    int64_t droppedVideoCaptureQueueFullCount = 0;  // its delivery queue was full
    int64_t droppedVideoCaptureLateCount = 0;       // their slots passed without a grab
    int64_t droppedVideoCaptureDriverCount = 0;     // the camera's driver lost them
    // Samples the encoder took but could not encode (also left out of frameCount).
    int64_t droppedVideoEncoderCount = 0;
    int64_t droppedAudioEncoderCount = 0;
    friend bool operator==(const Stats&, const Stats&) = default;
  };

  // How the video encoder's rate is set: a quality from 0 to 1, or an average bit rate.
  struct Rate {
    enum class Kind { Quality, Bitrate };
    Kind kind = Kind::Quality;
    double value = 0;  // the quality, or bits per second
    static Rate quality(double q) { return {Kind::Quality, q}; }
    static Rate bitrate(int64_t bitsPerSecond) { return {Kind::Bitrate, static_cast<double>(bitsPerSecond)}; }
  };

  using AssetWriterFactory = std::function<std::unique_ptr<platform::AssetWriter>(const std::filesystem::path&)>;

  // Deletes any file at `url` (ignoring a failure) and creates the asset writer.
  explicit MovieWriter(std::filesystem::path url, const AssetWriterFactory& makeWriter = platform::makeQuickTimeWriter);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  const std::filesystem::path& url() const { return url_; }

  // Hears the first write failure, once, on the thread that met it. Set before prepare().
  platform::AssetWriter::FailureHandler onFailure;
  // The failure that ended the writing, when one did.
  std::optional<platform::Error> writeFailure() const;

  // Before prepare(). When the asset writer refuses the input the reason is logged, and the movie
  // will fail to finish: a movie asked for a picture is not complete without one.
  void addVideo(const platform::VideoSettings& settings);
  // Before prepare(). AAC at 48 kHz; mono layout for 1 channel, stereo for any other count.
  // Returns the track number (the index among the audio tracks).
  int addAudio(int channels, int64_t bitrate);
  // Starts writing (creates the file); false and an error line in the log when it cannot.
  bool prepare();
  // Starts the session at host-clock time `at`: movie time 0, the window's start.
  void start(platform::MediaTime at);
  // Closes the window after `at`.
  void stop(platform::MediaTime at);

  // True when the sample lay inside the window and after its track's previous sample, whether or
  // not the encoder took it; false otherwise.
  bool appendVideo(const platform::SampleBuffer& sample);
  bool appendAudio(const platform::SampleBuffer& sample, int track);

  Stats stats() const;
  // Time of the first sample written to audio track 0.
  std::optional<platform::MediaTime> firstAudioPTS() const;
  // Time of the last video sample written; negative infinity before the first.
  platform::MediaTime lastVideoPTS() const;

  // Closes the file at session end `end`; true when the movie is complete. A writer whose session
  // never started is cancelled (its file deleted) and gives false; a failed file stays on disk
  // with what reached it.
  // A movie asked for a picture that holds no frame is closed but not complete.
  bool finish(platform::MediaTime end);
  // Abandons the movie and deletes its file.
  void cancel();

  // The video output settings for a movie: BT.709 colour, no frame reordering, a keyframe at
  // least every `keyframeSeconds` (max(1, round(fps × keyframeSeconds)) frames).
  static platform::VideoSettings videoSettings(int width, int height, int fps, platform::VideoCodec codec, Rate rate,
                                               double keyframeSeconds);

 private:
  const std::filesystem::path url_;
  std::unique_ptr<platform::AssetWriter> writer_;
  std::shared_ptr<platform::AssetWriterInput> videoInput_;
  bool wantsVideo_ = false;
  std::vector<std::shared_ptr<platform::AssetWriterInput>> audioInputs_;

  mutable std::mutex lock_;
  bool started_ = false;
  bool finished_ = false;
  platform::MediaTime sessionStart_;
  platform::MediaTime stopAt_ = platform::MediaTime::positiveInfinity();
  platform::MediaTime lastVideoPTS_ = platform::MediaTime::negativeInfinity();
  std::vector<platform::MediaTime> lastAudioPTS_;
  std::optional<platform::MediaTime> firstAudioPTS_;
  std::optional<platform::Error> writeFailure_;
  Stats stats_;
};

}  // namespace recorder
