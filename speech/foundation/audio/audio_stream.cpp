#include "speech/foundation/audio/audio_stream.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/core/concurrency/serial_queue.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

namespace {
int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

// One chunk's task: the handler's error is traced, not lost with the dropped handle.
platform::Task<> handleChunk(AudioStream::AsyncHandler handler, std::vector<float> chunk, double start) {
  try {
    co_await handler(std::move(chunk), start);
  } catch (const std::exception& error) {
    static const AppLogger logger("AudioStream");
    logger.error(std::string("Chunk handler failed: ") + error.what());
  }
}
}  // namespace

platform::Executor& taskExecutor(TaskPriority priority) {
  // Never destroyed: a task may still be queued while the process exits.
  static auto* background =
      new platform::SerialQueue("auralith.tasks.background", platform::QualityOfService::Background);
  static auto* low = new platform::SerialQueue("auralith.tasks.low", platform::QualityOfService::Utility);
  static auto* medium = new platform::SerialQueue("auralith.tasks.medium", platform::QualityOfService::Default);
  static auto* high = new platform::SerialQueue("auralith.tasks.high", platform::QualityOfService::UserInitiated);
  switch (priority) {
    case TaskPriority::background: return *background;
    case TaskPriority::low: return *low;
    case TaskPriority::high: return *high;
    case TaskPriority::medium: break;
  }
  return *medium;
}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(platform::AudioFormat{static_cast<int>(sampleRate), 1, platform::SampleFormat::Float32}) {
  const double capacitySeconds = bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration);
  chunkSize_ = roundHalfAway(chunkDuration * sampleRate);
  skipSize_ = roundHalfAway(chunkSkip_ * sampleRate);
  const int capacity = roundHalfAway(capacitySeconds * sampleRate);
  if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
  if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
  if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
  buffer_.assign(static_cast<size_t>(capacity), 0.0f);
  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

void AudioStream::bind(Handler handler) {
  std::unique_lock lock(mutex_);
  callback_ = std::move(handler);
  asyncCallback_ = nullptr;
}

void AudioStream::bind(TaskPriority priority, AsyncHandler handler) {
  std::unique_lock lock(mutex_);
  callback_ = nullptr;
  asyncCallback_ = std::move(handler);
  priority_ = priority;
}

void AudioStream::unbind() {
  std::unique_lock lock(mutex_);
  callback_ = nullptr;
  asyncCallback_ = nullptr;
}

bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(mutex_);
  return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::forgetOldest(int k) {
  if (k < writeIndex_)
    std::memmove(buffer_.data(), buffer_.data() + k, static_cast<size_t>(writeIndex_ - k) * sizeof(float));
  writeIndex_ -= k;
  bufferStartTime_ += k / sampleRate_;
}

int AudioStream::prepareToAppend(int n, int cap, int target) {
  int end = writeIndex_ + n;
  if (end > cap) {
    forgetOldest(end - target);
    end = target;
  }
  if (end <= 0) {
    writeIndex_ = end;
    return 0;
  }
  if (writeIndex_ >= 0) return n;
  const int added = n + writeIndex_;
  writeIndex_ = 0;
  return added;
}

void AudioStream::append(const float* samples, int n) {
  const int target = chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
  const int added = prepareToAppend(n, capacity(), target);
  if (added <= 0) return;
  std::memcpy(buffer_.data() + writeIndex_, samples + (n - added), static_cast<size_t>(added) * sizeof(float));
  writeIndex_ += added;
}

void AudioStream::appendZeros(int z, int n) {
  const int limit = chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
  if (n > limit) throw std::invalid_argument("A timed write holds more samples than the stream can keep");
  const int added = prepareToAppend(z, capacity() - n, limit - n);
  if (added <= 0) return;
  std::fill_n(buffer_.data() + writeIndex_, added, 0.0f);
  writeIndex_ += added;
}

void AudioStream::write(const float* samples, size_t count, std::optional<double> atTime) {
  const int n = static_cast<int>(count);
  if (n == 0) return;
  {
    std::unique_lock lock(mutex_);
    if (atTime) {
      const long long expectedEnd = std::llround(*atTime * sampleRate_);
      const long long currentEnd = std::llround(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
      const long long gap = expectedEnd - currentEnd;
      if (gap > 0) {
        appendZeros(static_cast<int>(gap), n);
      } else if (gap < 0) {
        writeIndex_ += static_cast<int>(gap);
        if (writeIndex_ < 0) {
          bufferStartTime_ += writeIndex_ / sampleRate_;
          writeIndex_ = 0;
        }
      }
    }
    append(samples, n);
  }
  Handler handler;
  AsyncHandler asyncHandler;
  TaskPriority priority;
  {
    std::shared_lock lock(mutex_);
    handler = callback_;
    asyncHandler = asyncCallback_;
    priority = priority_;
  }
  if (!handler && !asyncHandler) return;
  while (hasNewChunk()) {
    auto chunk = readChunkIfAvailable();
    if (!chunk) break;
    if (handler) handler(chunk->first, chunk->second);
    else platform::spawn(taskExecutor(priority), handleChunk(asyncHandler, std::move(chunk->first), chunk->second));
    std::shared_lock lock(mutex_);
    if (!callback_ && !asyncCallback_) break;
  }
}

void AudioStream::write(const platform::AudioPayload& buffer, std::optional<double> atTime) {
  write(converter_.resampleBuffer(buffer), atTime);
}

void AudioStream::write(const platform::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
  write(converter_.resampleSampleBuffer(sampleBuffer), atTime);
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::readChunkIfAvailable() {
  if (!hasNewChunk()) return std::nullopt;
  std::unique_lock lock(mutex_);
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
    std::pair<std::vector<float>, double> out{
        std::vector<float>(buffer_.begin(), buffer_.begin() + temporaryChunkSize_), bufferStartTime_};
    if (temporaryChunkSize_ == chunkSize_) forgetOldest(skipSize_);
    else temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    return out;
  }
  const int s = writeIndex_ - temporaryChunkSize_;
  std::pair<std::vector<float>, double> out{std::vector<float>(buffer_.begin() + s, buffer_.begin() + writeIndex_),
                                            bufferStartTime_ + s / sampleRate_};
  if (temporaryChunkSize_ == chunkSize_) forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));
  else temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
  return out;
}

}  // namespace auralith
