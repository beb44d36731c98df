// The per-speaker frame masks that select whose voice an embedding describes, their resampling
// to the embedding model's frame count, and the shape rules that read the models' inputs.
//
// Threading: pure functions and immutable values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "speech/diarization/offline/core/offline_types.h"

namespace auralith {

// Linear resampling of per-frame weights with sample centres, computed once per pair of lengths.
struct InterpolationCoefficients {
  InterpolationCoefficients(int64_t inputLength, int64_t outputLength);  // both at least 1

  std::vector<int64_t> lowerIndices, upperIndices;
  std::vector<float> lowerWeights, upperWeights;
  int64_t maxIndex = 0;
  int64_t outputLength = 0;

  // `input` must hold more than maxIndex values; an empty input gives an empty output.
  std::vector<float> interpolate(const std::vector<float>& input) const;
};

// A weight counts as activity above this value.
inline constexpr float kActivityThreshold = 0.001f;

// max(1, ⌈minSegmentDurationSeconds ÷ frameDuration⌉): the least active frames for a mask
// without overlapped frames to be used.
float minimumActiveFrames(double minSegmentDurationSeconds, double frameDuration);

// Frames in which at least two local speakers are strictly above the activity threshold.
std::vector<bool> overlappedFrames(const FloatMatrix& weights);

struct SpeakerMask {
  enum class Kind { empty, valid, fallback };
  Kind kind = Kind::empty;
  std::vector<float> mask;  // at the segmentation's frame rate
  double active = 0;        // sum of the mask
};

// Speaker `s`'s mask of one window: empty when its weights sum to 0 or less; its weights with
// overlapped frames zeroed (`overlapped` empty: nothing is zeroed) when those still reach
// `minFrames`; otherwise the full weights, marked as a fallback.
SpeakerMask chooseSpeakerMask(const FloatMatrix& weights, int64_t s, const std::vector<bool>& overlapped,
                              float minFrames);

// First and last frame above the activity threshold; (0, 0) when there is none.
std::pair<int64_t, int64_t> activeFrameSpan(const std::vector<float>& mask);

// Shape rules for a model input whose declared shape may hold unknown (< 1) dimensions.
// The element count of one item: the last dimension, else the one before it, else `fallback`.
int64_t resolveElementCount(const std::optional<std::vector<int64_t>>& shape, int64_t fallback);
// Unknown dimensions replaced from `fallback` (its last entry past its end), all at least 1;
// an empty shape gives the fallback.
std::vector<int64_t> sanitizedShape(const std::vector<int64_t>& dims, const std::vector<int64_t>& fallback);

}  // namespace auralith
