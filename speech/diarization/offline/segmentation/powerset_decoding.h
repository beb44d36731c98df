// Decoding of the powerset segmentation model's output: each frame's class scores become
// log-probabilities and an activity weight per window-local speaker, and the window geometry
// that cuts a recording into overlapping analysis windows.
//
// Class c of the model stands for the set of local speakers in entry c of `kPowerset`.
// Threading: pure functions; `SegmentationDiagnostics` belongs to one run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/diarization/offline/core/offline_types.h"

namespace auralith {

inline constexpr int kPowersetClasses = 8;
inline constexpr int kLocalSpeakers = 3;
// Bit s of entry c is set when local speaker s belongs to class c:
// [], [0], [1], [2], [0, 1], [0, 2], [1, 2], [0, 1, 2].
inline constexpr std::array<unsigned, kPowersetClasses> kPowerset = {0b000, 0b001, 0b010, 0b100,
                                                                     0b011, 0b101, 0b110, 0b111};

// Window starts 0, step, 2·step, … below `total` (saturating at the largest integer).
std::vector<int64_t> segmentationWindowStarts(int64_t total, int64_t step);

// Counters behind the segmentation run's debug summary; no result depends on them.
struct SegmentationDiagnostics {
  std::array<double, kPowersetClasses> classProbabilitySums{};
  std::array<int64_t, kPowersetClasses> classHistogram{};
  int64_t speechFrames = 0;
  float winningMin = 1.0f, winningMax = 0.0f;
  double winningSum = 0, emptyOnSpeechSum = 0;
  std::array<int64_t, 9> thresholdCounts{};
  int64_t maskFrames = 0;

  // The summary lines for `numChunks` windows of `frames` frames each.
  std::vector<std::string> summary(int64_t frames, int64_t numChunks, double frameDuration) const;
};

// One window decoded from `frames` rows of `classes` contiguous floats. `onset` is the speech
// threshold the diagnostics count against. A row's argmax is its first largest value.
struct DecodedWindow {
  FloatMatrix logProbs;        // frames × classes
  FloatMatrix speakerWeights;  // frames × 3, clamped to [0, 1]
};
DecodedWindow decodePowersetWindow(const float* rows, int64_t frames, int64_t classes, float onset,
                                   SegmentationDiagnostics& diagnostics);

}  // namespace auralith
