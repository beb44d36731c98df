// TranscriptSidecar: the take's transcript file, base name + "_transcript.json": the recognised
// words with their times in ms from the roll, pretty-printed with sorted keys.
//
// Threading: plain values.
// Errors: `encoded` throws std::invalid_argument for a word whose confidence is not finite;
// `write` passes that on, and the error of the atomic write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "recorder/services/transcription/streaming_transcriber.h"

namespace recorder {

struct TranscriptSidecar {
  int64_t version = 2;
  std::string source = "parakeet";
  std::string model = "parakeet-tdt-0.6b-v3";
  std::string timeBase = "screenFile";
  int64_t durationMs = 0;
  int64_t appliedOffsetMs = 0;
  bool aligned = false;
  std::vector<TranscriptWord> words;

  std::string encoded() const;
  // A confidence as it is written: the fewest digits that read back as the same single-precision
  // number. Throws std::invalid_argument when it is not finite (JSON cannot hold it).
  static double encodedConfidence(double confidence);
  // Replaces `file` atomically with `encoded()`.
  void write(const std::filesystem::path& file) const;
};

}  // namespace recorder
