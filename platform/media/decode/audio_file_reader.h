// AudioFileReader: the first audio track of any media file FFmpeg can open, decoded and converted
// (libswresample) to interleaved 32-bit float samples at a chosen rate and channel count, read in
// runs as they are decoded: pulled one at a time, handed to a callback, or gathered whole.
//
//   platform::AudioFileReader reader("take.mov", {.sampleRate = 16000, .channels = 1});
//   if (!reader.hasAudio()) return;
//   platform::AudioChunk chunk;
//   while (reader.read(chunk)) consume(chunk.samples, chunk.time);
//
// Times are the file's own timeline on the nanosecond timescale, exact to the output sample: the
// first run starts at the track's first presentation time (not always zero).
// Memory: one decoded run at a time; `readAll()` reserves from the claimed duration only up to a
// cap and grows as samples arrive, so a container that lies about its length costs nothing.
// Threading: one thread at a time; a reader may move between threads.
// Errors (platform::Error, domain "AudioFileReader"): 1 the file cannot be opened or is not
// media; 3 it has an audio track that cannot be decoded or converted; 4 reading failed part way
// (from read/readAll); 5 the track ends well before the length the file declares for it, a file
// cut short ("take.mp4 is cut short: 4.9 s of 10 s readable", at the end of reading). A single
// damaged packet is skipped. A file without audio is not an error:
// `hasAudio()` is false and reading gives nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/time/media_time.h"

namespace platform {

struct AudioChunk {
  MediaTime time;              // of the first sample
  std::vector<float> samples;  // interleaved
};

class AudioFileReader {
 public:
  struct Options {
    int sampleRate = 16000;
    int channels = 1;
  };

  AudioFileReader(const std::filesystem::path& path, Options options);
  ~AudioFileReader();
  AudioFileReader(AudioFileReader&&) noexcept;
  AudioFileReader& operator=(AudioFileReader&&) noexcept;

  bool hasAudio() const;
  // The file's duration, invalid when the container does not say.
  MediaTime duration() const;
  // The track as stored, before conversion (0 without audio).
  int sourceSampleRate() const;
  int sourceChannels() const;
  const Options& options() const;

  // Replaces `chunk` with the next run of samples; false (and an empty chunk) at the end.
  bool read(AudioChunk& chunk);
  // Reads to the end, handing every run to `onChunk` (the chunk is reused between calls).
  void readAll(const std::function<void(const AudioChunk&)>& onChunk);
  // The rest of the audio in one vector.
  std::vector<float> readAll();

  // The most samples `readAll()` reserves ahead from the claimed duration.
  static constexpr size_t kReserveCap = size_t{1} << 24;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
