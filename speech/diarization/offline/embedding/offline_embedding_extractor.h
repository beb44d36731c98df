// The second stage of the offline pipeline: for every analysis window and every local speaker
// with activity, one 256-value speaker embedding (FBANK features of the window, pooled by the
// speaker's frame mask in the embedding model) and its PLDA projection. Windows are batched for
// the FBANK model and embeddings for the PLDA model; results keep window order, and within a
// window the local speaker order.
//
//   OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
//   auto embeddings = extractor.extractEmbeddings(source, stream);
//
// Threading: one run per call on the caller's thread; runs that may overlap use separate
// extractors (the pool of arrays is shared by copies).
// Errors: construction throws OfflineDiarizationError::processingFailed naming the first input or
// output a model lacks; a run throws processingFailed, DiarizerError::memoryAllocationFailed, the
// models', the source's and the stream's errors, CancellationError.
#pragma once

#include <memory>
#include <vector>

#include "platform/ml/model.h"
#include "speech/diarization/offline/core/cancellation.h"
#include "speech/diarization/offline/core/offline_diarizer_config.h"
#include "speech/diarization/offline/core/offline_types.h"
#include "speech/diarization/offline/embedding/plda_transform.h"
#include "speech/diarization/offline/pipeline/segmentation_chunk_stream.h"
#include "speech/foundation/audio/sample_sources.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

class OfflineEmbeddingExtractor {
 public:
  OfflineEmbeddingExtractor(std::shared_ptr<const platform::Model> fbankModel,
                            std::shared_ptr<const platform::Model> embeddingModel, PLDATransform pldaTransform,
                            OfflineDiarizerConfig config);

  std::vector<TimedEmbedding> extractEmbeddings(const StreamingAudioSampleSource& audioSource,
                                                SegmentationChunkStream& segmentationStream,
                                                const CancellationFlag& cancelled = nullptr) const;
  // A recording in memory and a finished segmentation.
  std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                const SegmentationOutput& segmentation) const;

  const std::vector<int64_t>& fbankInputShape() const { return fbankInputShape_; }
  const std::vector<int64_t>& weightInputShape() const { return weightInputShape_; }
  int64_t audioSampleCount() const { return audioSampleCount_; }
  int64_t weightFrameCount() const { return weightFrameCount_; }
  int64_t modelBatchLimit() const { return modelBatchLimit_; }

  // What one run did, for its closing log lines (and tests).
  struct RunStats {
    int64_t windows = 0, evaluations = 0, validMasks = 0, fallbackMasks = 0, emptyMasks = 0;
    int64_t fbankBatches = 0, pldaBatches = 0, pldaVectors = 0;
    double activeFrames = 0;
    double fbankMs = 0, maskMs = 0, resampleMs = 0, embeddingMs = 0, pldaMs = 0;
  };
  const RunStats& lastRunStats() const { return *lastRun_; }

 private:
  struct Run;
  std::vector<platform::MultiArrayRef> runFbankBatch(const std::vector<platform::MultiArrayRef>& audioArrays) const;
  platform::MultiArrayRef prepareWeightsInput(const std::vector<float>& weights) const;
  std::vector<float> runEmbeddingModel(const platform::MultiArrayRef& fbankFeatures,
                                       const platform::MultiArrayRef& weightsArray) const;
  void performEmbeddingWarmup() const;
  void flushFbankBatch(Run& run) const;
  void runPlda(Run& run) const;
  void writeClosingLogs(const Run& run) const;

  std::shared_ptr<const platform::Model> fbankModel_, embeddingModel_;
  PLDATransform pldaTransform_;
  OfflineDiarizerConfig config_;
  AppLogger logger_{"OfflineEmbedding"};
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::vector<int64_t> fbankInputShape_, weightInputShape_;
  int64_t audioSampleCount_ = 0, weightFrameCount_ = 0, modelBatchLimit_ = 1;
  std::shared_ptr<RunStats> lastRun_;
};

}  // namespace auralith
