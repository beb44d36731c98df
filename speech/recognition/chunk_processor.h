// ChunkProcessor: recognises audio longer than one window. It cuts the samples into overlapping
// chunks of 239,840 samples (stride 239,840 − overlap), decodes each as a zero-padded window with
// a decoder state reset before every chunk, converts the tokens to global frame times and merges
// neighbouring chunks by the tokens both found in their overlap.
//
// Threading: runs on its caller's thread, one chunk at a time, using the recogniser's models.
#pragma once

#include <chrono>
#include <tuple>
#include <vector>

#include "speech/foundation/asr/asr_types.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

class AsrManager;

class ChunkProcessor {
 public:
  static constexpr int chunkSamples = 239840;

  struct Token {
    int token;
    int timestamp;  // global encoder frame
    float confidence;
    friend bool operator==(const Token&, const Token&) = default;
  };
  struct Chunk {
    int64_t start;
    int64_t length;  // real samples
    int globalFrameOffset;
    bool isLast;
  };

  ChunkProcessor(std::vector<float> audioSamples, AppLogger logger, int sampleRate, double overlapSeconds);

  ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime) const;

  // The chunks of `total` samples in order.
  std::vector<Chunk> chunks(int64_t total) const;
  int64_t overlapSamples() const;
  int64_t strideSamples() const;
  // Merges the token lists of two neighbouring chunks (left, then right).
  std::vector<Token> mergeChunks(const std::vector<Token>& left, const std::vector<Token>& right) const;

 private:
  std::vector<float> audioSamples_;
  AppLogger logger_;
  int sampleRate_;
  double overlapSeconds_;
};

}  // namespace auralith
