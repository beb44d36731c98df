// Greedy token-and-duration (TDT) decoding of one window of encoder output over the prediction
// network ("decoder") and the joint network: at every step the joint gives the likeliest token,
// its probability and a duration bin saying how many encoder frames to advance. Blanks advance
// time without output; a token is emitted at its frame and the prediction network runs again.
// The state (TdtDecoderState) is the caller's, passed in and out, so consecutive windows of one
// stream can be decoded.
//
// Threading: a call runs on its caller's thread and holds the state exclusively.
// Errors: ASRError::processingFailed with the messages below; model errors as they come.
#pragma once

#include <optional>
#include <vector>

#include "platform/ml/model.h"
#include "speech/foundation/asr/asr_types.h"

namespace auralith {

// The prediction network's state. Its two arrays are shared: copies of a state see updates made
// in place.
struct TdtDecoderState {
  platform::MultiArrayRef hiddenState;  // float32 [2, 1, 640]
  platform::MultiArrayRef cellState;    // float32 [2, 1, 640]
  std::optional<int> lastToken;
  platform::MultiArrayRef predictorOutput;  // cached "decoder" output, or null
  std::optional<int> timeJump;

  // Zeroed arrays, nothing cached. Throws when the arrays cannot be allocated.
  static TdtDecoderState make();
  void reset();
  // Takes over "h_out" and "c_out" (copied into the shared arrays); a missing output leaves one as it was.
  void update(const platform::FeatureProvider& output);
};

struct TdtHypothesis {
  float score = 0;
  std::vector<int> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<int> timestamps;
  std::vector<int> tokenDurations;  // always empty
  std::vector<float> tokenConfidences;
  std::optional<int> lastToken;
};

// One encoder frame at a time out of a rank-3 encoder output ([1, 1024, T] or [1, T, 1024], any strides).
class EncoderFrameView {
 public:
  static constexpr int hiddenSize = 1024;
  EncoderFrameView(platform::MultiArrayRef encoderOutput, int validLength);
  int count() const { return count_; }
  void copyFrame(int index, float* destination, int64_t destinationStride) const;

 private:
  platform::MultiArrayRef array_;
  int count_ = 0;
  int64_t timeStride_ = 0, hiddenStride_ = 0, timeBaseOffset_ = 0;
  const float* base_ = nullptr;
};

class TdtDecoderV3 {
 public:
  explicit TdtDecoderV3(ASRConfig config) : config_(std::move(config)) {}

  TdtHypothesis decodeWithTimings(const platform::MultiArrayRef& encoderOutput, int encoderSequenceLength,
                                  int actualAudioFrames, const platform::Model& decoderModel,
                                  const platform::Model& jointModel, TdtDecoderState& decoderState,
                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset) const;

  // Element `binIndex` of the bins; throws "Duration bin index out of range: " + index.
  static int mapDurationBin(int binIndex, const std::vector<int>& durationBins);
  // Copies a rank-3 prediction-network output holding 640 values into a [1, 640, 1] float array.
  static void populatePreparedDecoderProjection(const platform::MultiArray& projection,
                                                platform::MultiArray& destination);

  // Tokens after which the cached prediction output is not carried to the next window.
  static bool isBoundaryToken(int token) { return token == 7883 || token == 7952 || token == 7948; }

 private:
  ASRConfig config_;
};

}  // namespace auralith
