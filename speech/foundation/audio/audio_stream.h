// AudioStream: turns a live sequence of audio writes (samples, PCM buffers or captured sample
// buffers, with or without time stamps) into fixed-length, possibly overlapping chunks. Timed
// writes are placed on the stream's time line (gaps filled with silence, overlaps overwritten);
// a bounded buffer keeps the samples; chunks go to a bound handler or are pulled.
//
//   auralith::AudioStream stream(1.0, 0.5, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
//                                AudioStreamStartupStrategy::waitForFullChunk, 16000);
//   stream.bind([](const std::vector<float>& chunk, double start) { recognise(chunk, start); });
//   stream.write(samples, std::nullopt);
//
// Threading: any thread; state is behind one reader-writer lock. A bound handler runs on the
// writing thread outside the lock, so it may bind, unbind, write or pull. A handler bound with a
// priority runs instead as a task of its own for every chunk, on the package's task executor of
// that priority (taskExecutor): the writer hands the chunk over and goes on at once. Tasks of
// one priority start in chunk order, but a task that suspends lets the next one run, so their
// order of execution is not guaranteed; a handler that blocks holds up the later tasks of its
// priority, never the writer.
// Errors: AudioStreamError at construction; conversion errors and the handler's error from write.
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/task.h"
#include "platform/core/error.h"
#include "platform/media/buffers/sample_buffer.h"
#include "speech/foundation/audio/audio_converter.h"

namespace auralith {

// How urgent the package's background work is; each priority has one shared executor.
enum class TaskPriority { background, low, medium, high };
// The process's executor of `priority` (a serial queue made on first use, never destroyed).
platform::Executor& taskExecutor(TaskPriority priority);

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public platform::Error {
 public:
  using Kind = platform::AudioStreamErrorCode;
  explicit AudioStreamError(Kind kind) : platform::Error(kind, "AudioStreamError") {}
  Kind kind() const { return static_cast<Kind>(code()); }
};

class AudioStream {
 public:
  using Handler = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
  using AsyncHandler = std::function<platform::Task<>(std::vector<float> chunk, double chunkStartTime)>;

  AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
              AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
              double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);

  // Each bind replaces the handler bound before, of either kind.
  void bind(Handler handler);
  // Every chunk starts a task of `priority` that awaits `handler`; the writer does not wait. A
  // handler's error ends its own task only (it is traced with the stream's logger).
  void bind(TaskPriority priority, AsyncHandler handler);
  void unbind();

  // `atTime`, when given, is the stream time at which the written samples end.
  void write(const float* samples, size_t count, std::optional<double> atTime);
  void write(const std::vector<float>& samples, std::optional<double> atTime) {
    write(samples.data(), samples.size(), atTime);
  }
  void write(const platform::AudioPayload& buffer, std::optional<double> atTime);
  void write(const platform::SampleBuffer& sampleBuffer, std::optional<double> atTime);

  std::optional<std::pair<std::vector<float>, double>> readChunkIfAvailable();

  int chunkSize() const { return chunkSize_; }
  int skipSize() const { return skipSize_; }
  int capacity() const { return static_cast<int>(buffer_.size()); }
  int overlapSize() const { return chunkSize_ - skipSize_; }
  bool hasNewChunk() const;

 private:
  int prepareToAppend(int n, int cap, int target);
  void forgetOldest(int k);
  void append(const float* samples, int n);
  void appendZeros(int z, int n);

  const double sampleRate_, chunkDuration_, chunkSkip_;
  const AudioStreamChunkingStrategy chunkingStrategy_;
  int chunkSize_ = 0, skipSize_ = 0;
  int writeIndex_ = 0;
  int temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  Handler callback_;
  AsyncHandler asyncCallback_;
  TaskPriority priority_ = TaskPriority::medium;
  mutable std::shared_mutex mutex_;
  AudioConverter converter_;
};

}  // namespace auralith
