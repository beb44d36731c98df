#include "speech/recognition/tdt_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "speech/foundation/asr/ane_optimizer.h"

namespace auralith {

using platform::MLDataType;
using platform::MultiArray;
using platform::MultiArrayRef;

namespace {

[[noreturn]] void fail(const std::string& message) { throw ASRError::processingFailed(message); }

std::string shapeList(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

std::string shapeString(const std::vector<int64_t>& shape) {
  std::string s;
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? "x" : "") + std::to_string(shape[i]);
  return s;
}

bool fitsInt32(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

void stridedCopy(const float* src, int64_t srcStride, float* dst, int64_t dstStride, int n) {
  if (srcStride == 1 && dstStride == 1) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
    return;
  }
  for (int i = 0; i < n; ++i) dst[i * dstStride] = src[i * srcStride];
}

MultiArrayRef extract(const platform::FeatureProvider& p, const std::string& key, const std::string& message) {
  auto v = p.featureValue(key);
  if (!v) fail(message);
  return v;
}

}  // namespace

TdtDecoderState TdtDecoderState::make() {
  TdtDecoderState s;
  s.hiddenState = ANEOptimizer::createANEAlignedArray({2, 1, 640}, MLDataType::Float32);
  s.cellState = ANEOptimizer::createANEAlignedArray({2, 1, 640}, MLDataType::Float32);
  s.reset();
  return s;
}

void TdtDecoderState::reset() {
  for (auto* a : {&hiddenState, &cellState})
    for (int64_t i = 0; i < (*a)->count(); ++i) (*a)->setValue(i, 0);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

void TdtDecoderState::update(const platform::FeatureProvider& output) {
  // The model writes new arrays; copying them into ours keeps every copy of the state in step,
  // as output backings would.
  for (auto [name, target] : {std::pair{"h_out", &hiddenState}, std::pair{"c_out", &cellState}}) {
    auto v = output.featureValue(name);
    if (!v) continue;
    for (int64_t i = 0; i < (*target)->count() && i < v->count(); ++i) (*target)->setValue(i, v->value(i));
  }
}

EncoderFrameView::EncoderFrameView(MultiArrayRef encoderOutput, int validLength) : array_(std::move(encoderOutput)) {
  const auto& shape = array_->shape();
  if (shape.size() != 3) fail("Invalid encoder output shape: " + shapeList(shape));
  if (shape[0] != 1) fail("Unsupported batch dimension: " + std::to_string(shape[0]));
  int hiddenAxis, timeAxis;
  if (shape[1] == hiddenSize) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else if (shape[2] == hiddenSize) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else {
    fail("Encoder hidden size mismatch: " + shapeList(shape));
  }
  hiddenStride_ = array_->strides()[hiddenAxis];
  timeStride_ = array_->strides()[timeAxis];
  count_ = static_cast<int>(std::min<int64_t>(shape[timeAxis], validLength));
  if (count_ < 1) fail("Encoder output has no frames");
  if (array_->dataType() != MLDataType::Float32)
    fail(std::string("Unsupported encoder output type: ") + platform::toString(array_->dataType()));
  timeBaseOffset_ = timeStride_ < 0 ? timeStride_ * (shape[timeAxis] - 1) : 0;
  base_ = static_cast<const float*>(array_->data());
}

void EncoderFrameView::copyFrame(int index, float* destination, int64_t destinationStride) const {
  if (index < 0 || index >= count_) fail("Encoder frame index out of range: " + std::to_string(index));
  const float* source = base_ + index * timeStride_ + timeBaseOffset_;
  if (hiddenStride_ == 0) fail("Invalid hidden stride: 0");
  if (!fitsInt32(hiddenStride_)) fail("Hidden stride exceeds supported range");
  if (!fitsInt32(destinationStride)) fail("Destination stride exceeds supported range");
  stridedCopy(source, hiddenStride_, destination, destinationStride, hiddenSize);
}

int TdtDecoderV3::mapDurationBin(int binIndex, const std::vector<int>& bins) {
  if (binIndex < 0 || binIndex >= static_cast<int>(bins.size()))
    fail("Duration bin index out of range: " + std::to_string(binIndex));
  return bins[static_cast<size_t>(binIndex)];
}

void TdtDecoderV3::populatePreparedDecoderProjection(const MultiArray& projection, MultiArray& destination) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) fail("Invalid decoder projection rank: " + shapeList(shape));
  if (shape[0] != 1) fail("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  if (projection.dataType() != MLDataType::Float32)
    fail(std::string("Unsupported decoder projection type: ") + platform::toString(projection.dataType()));
  if (destination.dataType() != MLDataType::Float32 || destination.shape() != std::vector<int64_t>{1, 640, 1})
    fail("Prepared decoder step shape mismatch: " + shapeString(destination.shape()));
  int hiddenAxis, timeAxis;
  if (shape[2] == 640) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else if (shape[1] == 640) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else {
    fail("Decoder projection hidden size mismatch: " + shapeList(shape));
  }
  if (shape[timeAxis] != 1) fail("Decoder projection time axis must be 1: " + shapeList(shape));
  const int64_t dstStride = destination.strides()[1];
  if (!fitsInt32(dstStride)) fail("Decoder destination stride exceeds supported range");
  const auto& strides = projection.strides();
  int64_t offset = 0;
  if (strides[0] < 0) offset += strides[0] * (shape[0] - 1);
  if (strides[timeAxis] < 0) offset += strides[timeAxis] * (shape[timeAxis] - 1);
  const int64_t h = strides[hiddenAxis];
  const int64_t lowest = offset + std::min<int64_t>(0, 639 * h), highest = offset + std::max<int64_t>(0, 639 * h);
  if (lowest < 0 || highest >= projection.extent()) fail("Decoder projection stride exceeds buffer bounds");
  if (!(h == 1 && dstStride == 1) && !fitsInt32(h)) fail("Decoder projection stride exceeds supported range");
  stridedCopy(static_cast<const float*>(projection.data()) + offset, h, static_cast<float*>(destination.data()),
              dstStride, 640);
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MultiArrayRef& encoderOutput, int encoderSequenceLength,
                                              int actualAudioFrames, const platform::Model& decoderModel,
                                              const platform::Model& jointModel, TdtDecoderState& state,
                                              int contextFrameAdjustment, bool isLastChunk,
                                              int globalFrameOffset) const {
  const TdtConfig& tdt = config_.tdtConfig;
  TdtHypothesis hyp;
  hyp.decState = state;
  if (encoderSequenceLength < 2) return hyp;
  const EncoderFrameView frames(encoderOutput, encoderSequenceLength);

  int t = contextFrameAdjustment;
  if (state.timeJump)
    t = (*state.timeJump == 0 && contextFrameAdjustment == 0) ? 25
                                                              : std::max(0, *state.timeJump + contextFrameAdjustment);
  const int L = std::min(actualAudioFrames, encoderSequenceLength);
  const int lastFrame = L - 1;
  if (t >= L) return hyp;

  auto targets = MultiArray::make({1, 1}, MLDataType::Int32);
  auto targetLength = MultiArray::make({1}, MLDataType::Int32);
  targetLength->at<int32_t>({0}) = 1;
  auto encoderStep = ANEOptimizer::createANEAlignedArray({1, 1024, 1}, MLDataType::Float32);
  auto decoderStep = ANEOptimizer::createANEAlignedArray({1, 640, 1}, MLDataType::Float32);
  const platform::DictionaryFeatureProvider jointInput({{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});

  TdtDecoderState& work = *hyp.decState;  // shares the caller's arrays
  const MultiArrayRef initialPredictorOutput = state.predictorOutput;

  auto decoderRun = [&](int token) {
    targets->at<int32_t>({0, 0}) = token;
    auto out = decoderModel.prediction(platform::DictionaryFeatureProvider(
        {{"targets", targets}, {"target_length", targetLength}, {"h_in", work.hiddenState}, {"c_in", work.cellState}}));
    work.update(out);
    return extract(out, "decoder", "Invalid decoder output");
  };
  struct Decision {
    int token;
    float confidence;
    int duration;
  };
  auto jointRun = [&](int frame) {
    frames.copyFrame(frame, static_cast<float*>(encoderStep->data()), encoderStep->strides()[1]);
    auto out = jointModel.prediction(jointInput);
    auto id = extract(out, "token_id", "Joint decision output missing token_id");
    auto prob = extract(out, "token_prob", "Joint decision output missing token_prob");
    auto dur = extract(out, "duration", "Joint decision output missing duration");
    if (id->count() != 1 || prob->count() != 1 || dur->count() != 1)
      fail("Joint decision returned unexpected tensor shapes");
    Decision d;
    d.token = static_cast<int>(id->value(0));
    const double p = prob->value(0);
    d.confidence = std::isfinite(p) ? static_cast<float>(std::clamp(p, 0.0, 1.0)) : 0.0f;
    d.duration = mapDurationBin(static_cast<int>(dur->value(0)), tdt.durationBins);
    if (d.token == tdt.blankId && d.duration == 0) d.duration = 1;
    return d;
  };

  if (!state.lastToken && !state.predictorOutput) {
    for (int64_t i = 0; i < work.hiddenState->count(); ++i) work.hiddenState->setValue(i, 0);
    for (int64_t i = 0; i < work.cellState->count(); ++i) work.cellState->setValue(i, 0);
    state.predictorOutput = decoderRun(tdt.blankId);
    work.predictorOutput = nullptr;
  }

  std::optional<int> lastToken = state.lastToken;
  int emitted = 0, sameFrame = 0, lastEmissionFrame = -1;
  MultiArrayRef P = state.predictorOutput;
  auto emit = [&](const Decision& d, int timestamp) {
    hyp.ySequence.push_back(d.token);
    hyp.timestamps.push_back(timestamp + globalFrameOffset);
    hyp.tokenConfidences.push_back(d.confidence);
    hyp.score += d.confidence;
    lastToken = d.token;
    P = decoderRun(d.token);
    state.predictorOutput = P;
  };

  while (t < L) {
    int s = t;
    if (!P) P = decoderRun(lastToken.value_or(tdt.blankId));
    populatePreparedDecoderProjection(*P, *decoderStep);
    Decision d = jointRun(std::min(t, lastFrame));
    t = s + d.duration;
    while (t < L && d.token == tdt.blankId) {
      s = t;
      d = jointRun(std::min(t, lastFrame));
      t = s + d.duration;
    }
    if (t >= L) break;
    if (++emitted > tdt.maxTokensPerChunk) break;
    emit(d, s);
    bool force = false;
    if (s == lastEmissionFrame) {
      if (++sameFrame >= tdt.maxSymbolsPerStep) force = true;
    } else if (tdt.maxSymbolsPerStep <= 1) {
      force = true;
    } else {
      sameFrame = 1;
      lastEmissionFrame = s;
    }
    if (force) {
      t = std::min(t + 1, lastFrame);
      sameFrame = 0;
      lastEmissionFrame = -1;
    }
  }

  if (isLastChunk && tdt.maxSymbolsPerStep >= 1) {
    int u = t, blanks = 0;
    int label = lastToken.value_or(tdt.blankId);
    const int c = frames.count();
    for (int i = 0; i < tdt.maxSymbolsPerStep; ++i) {
      if (blanks >= tdt.consecutiveBlankLimit) break;
      if (!P) P = decoderRun(label);
      populatePreparedDecoderProjection(*P, *decoderStep);
      const int candidates[3] = {std::min(u, c - 1), std::min(lastFrame, c - 1), std::min(std::max(0, L - 2), c - 1)};
      const Decision d = jointRun(candidates[i % 3]);
      if (d.token == tdt.blankId) {
        ++blanks;
      } else {
        emit(d, std::min(u, lastFrame));
        label = d.token;
        blanks = 0;
      }
      u = std::min(u + std::max(1, d.duration), L);
    }
  }

  state.predictorOutput = initialPredictorOutput;
  if (lastToken) state.lastToken = lastToken;
  if (state.lastToken && isBoundaryToken(*state.lastToken)) state.predictorOutput = nullptr;
  if (isLastChunk) state.timeJump.reset();
  else state.timeJump = t - L;
  hyp.lastToken = state.lastToken;
  return hyp;
}

}  // namespace auralith
