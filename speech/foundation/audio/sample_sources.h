// Random-access sample sources: anything that knows how many 16 kHz mono samples it holds and
// copies any run of them into a caller's buffer. ArrayAudioSampleSource holds them in memory;
// DiskBackedAudioSampleSource maps a temporary file of raw floats, made block by block from any
// audio file by StreamingAudioSourceFactory, so long recordings stay out of the heap.
//
//   auto [source, seconds] = auralith::StreamingAudioSourceFactory().makeDiskBackedSource(path, 16000);
//   source.copySamples(window.data(), offset, window.size());
//   source.cleanup();
//
// Threading: sources are immutable and may be read from many threads at once. The factory runs
// on the caller's thread.
// Errors: the factory throws StreamingAudioError; copies and cleanup() never fail.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "speech/foundation/logging/app_logger.h"

namespace platform {
class MappedFile;
}

namespace auralith {

class StreamingAudioSampleSource {
 public:
  virtual ~StreamingAudioSampleSource() = default;
  virtual int64_t sampleCount() const = 0;
  // Copies samples [offset, offset + n) to destination[0, n), n = min(sampleCount − offset, count);
  // a negative offset counts as 0; nothing is written past n.
  virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;

 protected:
  static void copyRun(const float* samples, int64_t available, float* destination, int64_t offset, int64_t count);
};

class ArrayAudioSampleSource : public StreamingAudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}
  const std::vector<float>& samples() const { return samples_; }
  int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
  void copySamples(float* destination, int64_t offset, int64_t count) const override;

 private:
  std::vector<float> samples_;
};

class DiskBackedAudioSampleSource : public StreamingAudioSampleSource {
 public:
  static constexpr int floatStride = 4;
  int64_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, int64_t offset, int64_t count) const override;
  const std::filesystem::path& fileURL() const { return fileURL_; }
  // Deletes the temporary file (for every copy of this source); a failure is ignored.
  void cleanup() const;

 private:
  friend class StreamingAudioSourceFactory;
  DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> mapped, std::filesystem::path file);
  std::shared_ptr<const platform::MappedFile> mappedData_;
  std::filesystem::path fileURL_;
  int64_t sampleCount_ = 0;
};

class StreamingAudioError : public platform::Error {
 public:
  static StreamingAudioError processingFailed(const std::string& message) {
    return StreamingAudioError("Processing failed: " + message);
  }

 private:
  explicit StreamingAudioError(const std::string& text)
      : platform::Error(platform::StreamingAudioErrorCode::processingFailed, text) {}
};

class StreamingAudioSourceFactory {
 public:
  struct Result {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // wall-clock seconds of the whole operation
  };
  // Converts the file's audio to mono float at `targetSampleRate` into a temporary file
  // ("auralith-streaming-<UUID>.raw" in the temporary folder) and maps it. On failure the
  // temporary file is deleted.
  Result makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

 private:
  AppLogger logger_{"StreamingAudioSourceFactory"};
};

}  // namespace auralith
