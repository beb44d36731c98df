// EmbeddingExtractor turns one chunk of audio and the per-frame masks of its local speakers into
// one 256-value voice embedding per speaker by running the embedding model once per speaker.
//
// Model: inputs "waveform" [3, 160000] float32 (row 0 the chunk's audio repeated to fill 10 s,
// rows 1 and 2 zero) and "mask" [3, F] float32 (row 0 one speaker's frame weights, F the first
// mask's length); output "embedding" [3, 256], row 0 the masked speaker's embedding.
//
// Threading: one caller at a time.
// Errors: DiarizerError::memoryAllocationFailed for the input arrays; the runtime's prediction
// error (the embeddings made so far are dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/model.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

class EmbeddingExtractor {
 public:
  static constexpr int64_t kWaveformSamples = 160000;
  static constexpr size_t kEmbeddingSize = 256;

  explicit EmbeddingExtractor(std::shared_ptr<const platform::Model> embeddingModel);

  // One embedding per mask, in order; 256 zeros for a mask whose weights sum below
  // `minActivityThreshold` (the model is not run for it) or when the model gives no "embedding".
  // Every mask is read up to the first mask's length at most.
  std::vector<std::vector<float>> getEmbeddings(const float* audio, size_t count,
                                                const std::vector<std::vector<float>>& masks,
                                                float minActivityThreshold);

 private:
  std::shared_ptr<const platform::Model> wespeakerModel_;
  AppLogger logger_;
  ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace auralith
