#include "speech/diarization/offline/segmentation/offline_segmentation_processor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "speech/diarization/offline/core/stage_timing.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/segmentation/powerset_decoding.h"

namespace auralith {

namespace {

constexpr int64_t kBatchWindows = 32;

std::string listText(const std::vector<std::string>& items, bool quoted) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + (quoted ? "\"" + items[i] + "\"" : items[i]);
  return out + "]";
}

// The window buffer and its incremental fill: consecutive windows overlap by window − step
// samples, which stay in place while only the step's new samples are read.
class WindowBuffer {
 public:
  WindowBuffer(const StreamingAudioSampleSource& source, int64_t window, int64_t step)
      : source_(source), total_(source.sampleCount()), window_(window), step_(step), buffer_(window, 0.0f) {}

  const float* fill(int64_t start) {
    const bool incremental = step_ < window_ && previous_ >= 0 && start == previous_ + step_;
    if (incremental) {
      const int64_t overlap = window_ - step_;
      std::memmove(buffer_.data(), buffer_.data() + step_, overlap * sizeof(float));
      const int64_t count = std::min(std::max<int64_t>(total_ - (start + overlap), 0), step_);
      std::fill(buffer_.begin() + overlap, buffer_.end(), 0.0f);
      if (count > 0) source_.copySamples(buffer_.data() + overlap, start + overlap, count);
    } else {
      const int64_t count = std::max<int64_t>(0, std::min(total_ - start, window_));
      std::fill(buffer_.begin(), buffer_.end(), 0.0f);
      if (count > 0) source_.copySamples(buffer_.data(), start, count);
    }
    previous_ = start;
    return buffer_.data();
  }

 private:
  const StreamingAudioSampleSource& source_;
  int64_t total_, window_, step_;
  std::vector<float> buffer_;
  int64_t previous_ = -1;
};

// The model's segmentation output: "segments", else "log_probs", else the first array.
platform::MultiArrayRef segmentationOutput(const platform::DictionaryFeatureProvider& result) {
  for (const char* name : {"segments", "log_probs"})
    if (auto array = result.featureValue(name)) return array;
  const auto& features = result.features();
  for (const auto& [name, array] : features)
    if (array) return array;
  std::vector<std::string> names;
  for (const auto& [name, array] : features) names.push_back(name);
  throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                  listText(names, true));
}

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

void OfflineSegmentationProcessor::emitProfileLog(const std::string& message) {
  const std::string line = "[Profiling] " + message + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;  // a closed standard error loses only the profile line
}

void OfflineSegmentationProcessor::performWarmup(const platform::Model& model, int64_t samplesPerWindow) {
  try {
    auto array = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(samplesPerWindow),
                                                   {1, 1, samplesPerWindow}, platform::MLDataType::Float32);
    std::memset(array->data(), 0, static_cast<size_t>(array->extent()) * sizeof(float));
    model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", array}}));
  } catch (const std::exception& e) {
    logger_.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
  }
}

SegmentationOutput OfflineSegmentationProcessor::process(const StreamingAudioSampleSource& source,
                                                         const platform::Model& model,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler,
                                                         const CancellationFlag& cancelled) {
  const int64_t total = source.sampleCount();
  if (total < 1) throw OfflineDiarizationError::noSpeechDetected();
  const int64_t window = config.samplesPerWindow();
  const int64_t step = config.samplesPerStep();
  const auto starts = segmentationWindowStarts(total, step);
  const float onset = config.segmentation.speechOnsetThreshold;
  logger_.debug("Offline segmentation: chunkSize=" + std::to_string(window) + ", stepSize=" + std::to_string(step) +
                ", totalSamples=" + std::to_string(total));

  performWarmup(model, window);

  SegmentationOutput output;
  output.numSpeakers = kLocalSpeakers;
  SegmentationDiagnostics diagnostics;
  WindowBuffer buffer(source, window, step);
  bool handing = static_cast<bool>(chunkHandler);
  int64_t chunkIndex = 0, fedWindows = 0;
  double prepareMs = 0, predictionMs = 0;

  checkCancellation(cancelled);
  if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
  for (size_t first = 0; first < starts.size(); first += kBatchWindows) {
    const int64_t n = std::min<int64_t>(kBatchWindows, static_cast<int64_t>(starts.size() - first));
    auto input = memoryOptimizer_->getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(window), {n, 1, window},
        platform::MLDataType::Float32);
    const auto prepareStart = StageClock::now();
    const int64_t rowStride = input->strides()[0];
    for (int64_t i = 0; i < n; ++i) {
      const float* samples = buffer.fill(starts[first + i]);
      std::memcpy(static_cast<float*>(input->data()) + i * rowStride, samples, window * sizeof(float));
    }
    prepareMs += msSince(prepareStart);
    fedWindows += n;

    ZeroCopyDiarizerFeatureProvider features({{"audio", input}});
    ANEMemoryUtils::prefetchToNeuralEngine(*input);
    checkCancellation(cancelled);
    const auto predictionStart = StageClock::now();
    const auto result = model.prediction(features);
    predictionMs += msSince(predictionStart);

    const auto array = segmentationOutput(result);
    const auto& shape = array->shape();
    int64_t batch, frames, classes;
    if (shape.size() == 2) {
      batch = 1, frames = shape[0], classes = shape[1];
    } else if (shape.size() == 3) {
      batch = shape[0], frames = shape[1], classes = shape[2];
    } else {
      std::vector<std::string> dims;
      for (auto d : shape) dims.push_back(std::to_string(d));
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + listText(dims, false));
    }
    if (classes > kPowersetClasses)
      logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                    std::to_string(kPowersetClasses) + " powerset entries available");
    output.numFrames = frames;
    output.frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);
    const std::vector<float> values = array->toFloats();

    for (int64_t i = 0; i < std::min(batch, n); ++i) {
      const double offset =
          static_cast<double>(starts[first + i]) / static_cast<double>(config.segmentation.sampleRate);
      output.chunkOffsets.push_back(offset);
      auto decoded = decodePowersetWindow(values.data() + i * frames * classes, frames, classes, onset, diagnostics);
      output.logProbs.push_back(decoded.logProbs);
      output.speakerWeights.push_back(decoded.speakerWeights);
      if (handing) {
        SegmentationChunk chunk{chunkIndex, offset, output.frameDuration, std::move(decoded.logProbs),
                                std::move(decoded.speakerWeights)};
        if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handing = false;
      }
      if (chunkIndex == 0) {
        std::vector<std::string> counts;
        for (int s = 0; s < kLocalSpeakers; ++s) {
          int64_t active = 0;
          for (const auto& row : output.speakerWeights.back()) active += onset <= row[s];
          counts.push_back(std::to_string(active));
        }
        logger_.debug("Chunk 0 speaker frame counts: " + listText(counts, false));
      }
      ++chunkIndex;
    }
    checkCancellation(cancelled);
  }
  output.numChunks = chunkIndex;

  for (const auto& line : diagnostics.summary(output.numFrames, output.numChunks, output.frameDuration))
    logger_.debug(line);
  if (fedWindows > 0) {
    const std::string timings = "Segmentation timings: windows=" + std::to_string(fedWindows) +
                                " prepareTotal=" + fixedDecimals(prepareMs, 2) +
                                "ms (perWindow=" + fixedDecimals(prepareMs / fedWindows, 4) +
                                "ms) predictionTotal=" + fixedDecimals(predictionMs, 2) +
                                "ms (perWindow=" + fixedDecimals(predictionMs / fedWindows, 4) + "ms)";
    logger_.debug(timings);
    emitProfileLog(timings);
  }
  return output;
}

}  // namespace auralith
