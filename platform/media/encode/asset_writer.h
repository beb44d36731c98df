// AssetWriter: writes one QuickTime movie (.mov) from live inputs: at most one video input and
// any number of audio inputs, each with its output settings. `makeQuickTimeWriter` gives the
// FFmpeg-backed writer; tests use FakeAssetWriter (tests/support/fake_asset_writer.h).
//
// Life of a writer: add inputs → startWriting() (the file is created) → startSession(t) →
// inputs append samples whose times are host-clock times (t is movie time 0) → markAsFinished()
// on every input → endSession(end) → finishWriting(); or cancelWriting() at any time.
//
// Readiness: every input encodes on a worker thread of its own behind a short bounded queue.
// isReadyForMoreMediaData() is false while that queue is full, so a caller that checks it never
// waits for an encoder: it drops the sample instead. A live picture that waited in the queue
// longer than a few frames while a fresher one stands behind it is dropped too (lateSampleCount),
// so that a crash loses about half a second of a movie even on a busy machine. An input that does
// not expect media in real time (setExpectsMediaDataInRealTime(false), for sources read from
// files) makes append() wait for room instead and drops nothing.
//
// A write that fails once writing has begun (a full disk, an I/O error) ends the movie at once:
// the status becomes Failed, later samples are refused, and the file keeps what reached it (a
// fragmented movie plays up to its last whole fragment). The failure handler hears of it.
//
// Threading: set-up and the session calls from one thread; each input's append and readiness
// from one thread at a time (its capture queue); status and error from any thread.
// finishWriting blocks its caller until the file is closed, so call it off the main loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/time/media_time.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform {

enum class VideoCodec : uint8_t { HEVC, H264 };
enum class ColorStandard : uint8_t { Unspecified, ITU_R_709_2 };
enum class ProfileLevel : uint8_t { H264HighAutoLevel };

struct VideoCompression {
  double expectedSourceFrameRate = 30;
  int maxKeyFrameInterval = 0;             // frames; 0 lets the encoder choose
  double maxKeyFrameIntervalDuration = 0;  // seconds; 0 for no limit
  bool allowFrameReordering = false;       // false: no B-frames
  std::optional<double> quality;           // 0 (smallest) … 1 (best)
  std::optional<int64_t> averageBitRate;   // bits per second
  std::optional<ProfileLevel> profileLevel;
  friend bool operator==(const VideoCompression&, const VideoCompression&) = default;
};

struct VideoColor {
  ColorStandard primaries = ColorStandard::Unspecified;
  ColorStandard transferFunction = ColorStandard::Unspecified;
  ColorStandard yCbCrMatrix = ColorStandard::Unspecified;
  friend bool operator==(const VideoColor&, const VideoColor&) = default;
};

struct VideoSettings {
  VideoCodec codec = VideoCodec::H264;
  int width = 0, height = 0;  // pixels; frames of another size are scaled to it
  VideoCompression compression;
  VideoColor color;
  int encoderThreads = 0;  // 0: the writer's default
  friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

enum class AudioChannelLayoutTag : uint8_t { Mono, Stereo };

// AAC at `sampleRate`; samples of any rate and channel count are converted to it.
struct AudioSettings {
  int sampleRate = 48000;
  int channels = 1;
  int64_t bitRate = 128000;
  AudioChannelLayoutTag channelLayout = AudioChannelLayoutTag::Mono;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

class AssetWriterInput {
 public:
  virtual ~AssetWriterInput() = default;
  // A live source: the writer favours keeping up over waiting (the default of these writers).
  void setExpectsMediaDataInRealTime(bool realTime) { realTime_ = realTime; }
  bool expectsMediaDataInRealTime() const { return realTime_; }
  // False while the input's queue is full, before writing starts and once it has finished.
  virtual bool isReadyForMoreMediaData() const = 0;
  // Queues one sample for encoding; false when the input cannot take it (not writing, no
  // session, finished, a sample of the wrong kind, or a time before the session start).
  virtual bool append(const SampleBuffer& sample) = 0;
  // No more samples: the worker encodes what is queued and drains its encoder.
  virtual void markAsFinished() = 0;
  // The encoder in use ("libx265", "hevc_vaapi", "aac", …), for diagnostics.
  virtual std::string encoderName() const = 0;
  // Samples that append() took but the encoder could not encode: they are not in the movie.
  virtual int64_t droppedSampleCount() const { return 0; }
  // Live pictures append() took that waited too long behind a slower encoder and were dropped
  // so that what is not yet in the file stays short: they are not in the movie either.
  virtual int64_t lateSampleCount() const { return 0; }

 private:
  bool realTime_ = false;
};

class AssetWriter {
 public:
  enum class Status : uint8_t { Unknown, Writing, Completed, Failed, Cancelled };
  // Hears the first failure of a writer that was writing, once, on the thread that met it: the
  // POSIX error with its text when the system gave one (ENOSPC: the disk is full).
  using FailureHandler = std::function<void(const Error& error)>;

  virtual ~AssetWriter() = default;
  // Set before startWriting().
  void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }
  // Null when the writer cannot take such an input (no encoder for it, or writing has begun).
  virtual std::shared_ptr<AssetWriterInput> addVideoInput(const VideoSettings& settings) = 0;
  virtual std::shared_ptr<AssetWriterInput> addAudioInput(const AudioSettings& settings) = 0;
  // Creates the file and starts writing; false (status Failed, error set) when it cannot.
  virtual bool startWriting() = 0;
  // Host-clock time that becomes movie time 0; samples before it are refused.
  virtual void startSession(MediaTime sourceTime) = 0;
  // Host-clock time where the movie ends: the last frame lasts until it, later audio is cut.
  virtual void endSession(MediaTime sourceTime) = 0;
  // Encodes what is queued, closes the file and sets the status to Completed or Failed.
  virtual void finishWriting() = 0;
  // Stops the workers and abandons the file as it is (it is not deleted).
  virtual void cancelWriting() = 0;
  virtual Status status() const = 0;
  // The description of what went wrong (also an input that could not be made, with its reason),
  // empty when nothing did.
  virtual std::string error() const = 0;

 protected:
  FailureHandler failureHandler_;
};

// How much picture a QuickTime movie writer holds back for a track that has not begun: the first
// fragment carries the movie header, which says where every track begins.
constexpr double kMovieHeaderWaitSeconds = 5.0;

// A QuickTime movie writer at `path`, written in a fragment per keyframe (half a second for audio
// alone) so that a file cut short by a crash plays up to its last fragment. The first fragment
// waits until every track has begun (an audio track may begin seconds after the picture), for at
// most kMovieHeaderWaitSeconds of picture. Throws platform::Error(AssetWriterCode::cannotSetUp, ...)
// when the muxer cannot be set up.
std::unique_ptr<AssetWriter> makeQuickTimeWriter(const std::filesystem::path& path);

// Cuts a fragmented movie that a failed write (a full disk) left mid-box back to its last whole
// fragment, so that a reader finds every frame whose data reached the file; a reader that meets a
// cut box refuses the whole file. A writer that failed does this itself when it is cancelled.
// Nothing happens to a file that ends on a whole box or cannot be opened.
void trimToWholeFragments(const std::filesystem::path& path);

enum class MovieFileType : uint8_t { QuickTime, MPEG4 };

struct MovieFileOptions {
  MovieFileType fileType = MovieFileType::QuickTime;
  bool fragmented = true;  // false: one index at the end, for files made from files
};

// A movie writer of the given type at `path` (whatever its extension says). Throws like
// makeQuickTimeWriter.
std::unique_ptr<AssetWriter> makeMovieWriter(const std::filesystem::path& path, MovieFileOptions options);

// A segment of a fragmented MPEG-4 stream: the initialisation segment (file type and movie
// boxes) once, then media segments (one movie fragment with its data each), each beginning at a
// key frame.
enum class SegmentType : uint8_t { Initialization, Separable };
// Called on the writer's threads, in stream order, with the segment's bytes and, for a media
// segment, the duration of its video when it has any.
using SegmentHandler = std::function<void(SegmentType type, std::string bytes, std::optional<double> videoSeconds)>;

// A writer of an MPEG-4 stream into memory, handed to `onSegment` segment by segment. A new
// segment begins at a key frame at least half of `segmentSeconds` after the previous one (the
// video encoder's key-frame limit sets the longest). Nothing is written to disk.
std::unique_ptr<AssetWriter> makeSegmentWriter(SegmentHandler onSegment, double segmentSeconds);

}  // namespace platform
