// SegmentationProcessor runs the segmentation model on one chunk of 16 kHz audio and turns its
// per-frame powerset scores into an activity matrix [batch][frame][local speaker] of 0/1 values
// (one batch, three local speakers). AudioValidation holds the package's simple checks on audio
// and embeddings.
//
// Model: input "audio" [1, 1, chunk size] float32 (the chunk, zero-padded at the end); output
// "segments" [1, frames, 7] float32, one score per frame for each powerset class: none, {0}, {1},
// {2}, {0,1}, {0,2}, {1,2}. A frame's class is its first highest score.
//
// Threading: one caller at a time per processor; AudioValidation is stateless.
// Errors: DiarizerError::memoryAllocationFailed for the input array; processingFailed when the
// output "segments" is missing or its shape is not [batch ≥ 1, frames ≥ 1, 7] within its data;
// the runtime's prediction error unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/feature_provider.h"
#include "platform/ml/model.h"
#include "speech/diarization/diarizer_types.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

// [batch][frame][local speaker], each value 0 or 1.
using ActivityMatrix = std::vector<std::vector<std::vector<float>>>;

inline constexpr int kStreamingPowersetClasses = 7;
inline constexpr int kStreamingLocalSpeakers = 3;

class SegmentationProcessor {
 public:
  struct Segments {
    ActivityMatrix segments;
    platform::DictionaryFeatureProvider featureProvider;  // the model's raw outputs
  };

  SegmentationProcessor();

  // The first min(count, chunkSize) samples reach the model; the rest of the input stays zero.
  Segments getSegments(const float* audioChunk, size_t count, const platform::Model& segmentationModel,
                       int64_t chunkSize);

  // Class scores [batch][frame][class] to the activity matrix (first highest score wins).
  static ActivityMatrix powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores);

 private:
  AppLogger logger_;
  ANEMemoryOptimizer memoryOptimizer_;
};

namespace AudioValidation {
// Duration at 16 kHz, and the issues "Audio too short (minimum 1 second)", "No audio data",
// "Audio too quiet or silent" (RMS below 0.01), in that order.
AudioValidationResult validateAudio(const float* samples, size_t count);
inline AudioValidationResult validateAudio(const std::vector<float>& samples) {
  return validateAudio(samples.data(), samples.size());
}
// Not empty, every value finite, L2 norm above 0.1.
bool validateEmbedding(const std::vector<float>& embedding);
}  // namespace AudioValidation

}  // namespace auralith
