#include "speech/diarization/offline/embedding/speaker_masks.h"

#include <algorithm>
#include <cmath>

namespace auralith {

InterpolationCoefficients::InterpolationCoefficients(int64_t n, int64_t m) : outputLength(m) {
  const float scale = static_cast<float>(m) / static_cast<float>(n);
  lowerIndices.resize(m), upperIndices.resize(m), lowerWeights.resize(m), upperWeights.resize(m);
  for (int64_t i = 0; i < m; ++i) {
    float p = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    if (p <= 0) p = 0;
    if (p > static_cast<float>(n - 1)) p = static_cast<float>(n - 1);
    const int64_t lower = static_cast<int64_t>(std::floor(p));
    const int64_t upper = std::min(lower + 1, n - 1);
    const float fraction = p - static_cast<float>(lower);
    lowerIndices[i] = lower, upperIndices[i] = upper;
    lowerWeights[i] = 1 - fraction, upperWeights[i] = fraction;
    maxIndex = std::max(maxIndex, upper);
  }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& input) const {
  if (input.empty()) return {};
  std::vector<float> out(static_cast<size_t>(outputLength));
  for (int64_t i = 0; i < outputLength; ++i)
    out[i] = input[lowerIndices[i]] * lowerWeights[i] + input[upperIndices[i]] * upperWeights[i];
  return out;
}

float minimumActiveFrames(double minSegmentDurationSeconds, double frameDuration) {
  return static_cast<float>(std::max(1.0, std::ceil(minSegmentDurationSeconds / frameDuration)));
}

std::vector<bool> overlappedFrames(const FloatMatrix& weights) {
  std::vector<bool> out(weights.size());
  for (size_t f = 0; f < weights.size(); ++f) {
    int active = 0;
    for (float w : weights[f]) active += w > kActivityThreshold;
    out[f] = active >= 2;
  }
  return out;
}

SpeakerMask chooseSpeakerMask(const FloatMatrix& weights, int64_t s, const std::vector<bool>& overlapped,
                              float minFrames) {
  SpeakerMask out;
  std::vector<float> column(weights.size());
  double sum = 0;
  for (size_t f = 0; f < weights.size(); ++f) {
    column[f] = s < static_cast<int64_t>(weights[f].size()) ? weights[f][s] : 0.0f;
    sum += column[f];
  }
  if (!(sum > 0)) return out;
  double cleanSum = 0;
  std::vector<float> clean = column;
  for (size_t f = 0; f < clean.size(); ++f) {
    if (f < overlapped.size() && overlapped[f]) clean[f] = 0;
    cleanSum += clean[f];
  }
  if (cleanSum >= minFrames) {
    out.kind = SpeakerMask::Kind::valid, out.mask = std::move(clean), out.active = cleanSum;
  } else {
    out.kind = SpeakerMask::Kind::fallback, out.mask = std::move(column), out.active = sum;
  }
  return out;
}

std::pair<int64_t, int64_t> activeFrameSpan(const std::vector<float>& mask) {
  int64_t first = -1, last = -1;
  for (size_t f = 0; f < mask.size(); ++f)
    if (mask[f] > kActivityThreshold) {
      if (first < 0) first = static_cast<int64_t>(f);
      last = static_cast<int64_t>(f);
    }
  if (first < 0) return {0, 0};
  return {first, last};
}

int64_t resolveElementCount(const std::optional<std::vector<int64_t>>& shape, int64_t fallback) {
  if (!shape || shape->empty()) return fallback;
  const auto& d = *shape;
  if (d.back() >= 1) return d.back();
  if (d.size() >= 2) return d[d.size() - 2] > 0 ? d[d.size() - 2] : fallback;
  return fallback;
}

std::vector<int64_t> sanitizedShape(const std::vector<int64_t>& dims, const std::vector<int64_t>& fallback) {
  auto fromFallback = [&](size_t i) -> int64_t {
    if (fallback.empty()) return 1;
    return std::max<int64_t>(1, i < fallback.size() ? fallback[i] : fallback.back());
  };
  std::vector<int64_t> out;
  if (dims.empty()) {
    for (size_t i = 0; i < fallback.size(); ++i) out.push_back(fromFallback(i));
    return out;
  }
  for (size_t i = 0; i < dims.size(); ++i) out.push_back(dims[i] >= 1 ? dims[i] : fromFallback(i));
  return out;
}

}  // namespace auralith
