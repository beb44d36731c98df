// NativeAligner: re-times transcript words on the machine. Its static half is model-free:
// `norm` turns a word into the letters the aligner's acoustic model can spell (numbers, currency,
// "%" and "&" become words), `forcedAlign` finds the most probable CTC path through given log
// probabilities that emits exactly a token sequence (Viterbi), and `align` groups words into
// segments, aligns each segment's letters against the emissions of its audio window and turns
// each word's first and last frame into milliseconds.
//
// Threading: the static members hold no state besides constant tables; any thread.
// Errors: `align` passes on the emission function's errors; nothing else throws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recorder/transcription/streaming_transcriber.h"

namespace recorder {

class NativeAligner {
 public:
  // The acoustic model's 28 output classes; index 0 is the CTC blank.
  static constexpr std::array<char, 28> labels = {'-', 'a', 'i', 'e', 'n', 'o', 'u', 't', 's', 'r', 'm', 'k', 'l', 'd',
                                                   'g', 'h', 'y', 'b', 'p', 'w', 'c', 'v', 'j', 'z', 'f', '\'', 'q', 'x'};
  static constexpr int classCount = 28;

  // Per-frame log probabilities, frame-major (frames × 28).
  struct Emissions {
    std::vector<float> logProbs;
    int frames = 0;
  };
  using EmissionFunction = std::function<Emissions(const std::vector<float>& samples)>;

  // Upper-case letters, apostrophes and spaces; may be empty.
  static std::string norm(const std::string& text);
  // A non-negative integer in words ("NINETEEN EIGHTY FOUR").
  static std::string spell(int64_t n);
  // The class index of a lower-case letter or apostrophe, or -1.
  static int labelIndex(char c);

  // The label emitted in each of `frames` frames on the best path that emits `tokens` in order,
  // or nothing when no path exists.
  static std::optional<std::vector<int>> forcedAlign(const std::vector<float>& logProbs, int frames,
                                                     const std::vector<int>& tokens, int blank);
  // The words (times in ms from the first sample) re-timed against their 16 kHz audio; same
  // count and order. Words that cannot be placed keep their times, clamped between neighbours.
  static std::vector<TranscriptWord> align(const std::vector<TranscriptWord>& words, const std::vector<float>& samples,
                                           const EmissionFunction& emissions);
};

}  // namespace recorder
