// The first stage of the offline pipeline: slides the 10 s analysis window over the recording
// in 2 s steps, runs the powerset segmentation model on batches of up to 32 windows and decodes
// every window into log-probabilities and three local speakers' activity, handing each window to
// a chunk handler the moment it is decoded.
//
//   OfflineSegmentationProcessor processor;
//   SegmentationOutput out = processor.process(source, *models.segmentationModel, config,
//       [&](const SegmentationChunk& c) { return stream.yield(c) ? proceed : stop; });
//
// Threading: process() runs on the caller's thread, one prediction at a time; the handler is
// called on that thread. The processor keeps only its pool of input arrays between runs.
// Errors: OfflineDiarizationError (noSpeechDetected for empty audio, processingFailed for an
// unusable model output), the sample source's and the model's errors, CancellationError.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ml/model.h"
#include "speech/diarization/offline/core/cancellation.h"
#include "speech/diarization/offline/core/offline_diarizer_config.h"
#include "speech/diarization/offline/core/offline_types.h"
#include "speech/foundation/audio/sample_sources.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

enum class SegmentationChunkContinuation { proceed, stop };

class OfflineSegmentationProcessor {
 public:
  using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

  OfflineSegmentationProcessor();

  SegmentationOutput process(const StreamingAudioSampleSource& audioSource, const platform::Model& segmentationModel,
                             const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                             const CancellationFlag& cancelled = nullptr);

  // Writes "[Profiling] " + message + "\n" to standard error in one write.
  static void emitProfileLog(const std::string& message);

  ANEMemoryOptimizer& memoryOptimizer() { return *memoryOptimizer_; }

 private:
  void performWarmup(const platform::Model& model, int64_t samplesPerWindow);

  AppLogger logger_{"OfflineSegmentation"};
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace auralith
