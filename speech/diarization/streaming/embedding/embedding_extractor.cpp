#include "speech/diarization/streaming/embedding/embedding_extractor.h"

#include <algorithm>
#include <cstring>

#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {

namespace {

// Row 0: the audio (at most one window of it) repeated end to end; empty audio leaves it zero.
void fillWaveformBuffer(const float* audio, size_t count, float* row) {
  const size_t first = std::min(count, static_cast<size_t>(EmbeddingExtractor::kWaveformSamples));
  std::memcpy(row, audio, first * sizeof(float));
  size_t filled = first;
  while (filled >= 1 && filled < static_cast<size_t>(EmbeddingExtractor::kWaveformSamples)) {
    const size_t n = std::min(static_cast<size_t>(EmbeddingExtractor::kWaveformSamples) - filled, filled);
    std::memcpy(row + filled, row, n * sizeof(float));
    filled += n;
  }
}

std::vector<float> readEmbedding(const platform::MultiArray& output) {
  std::vector<float> out(EmbeddingExtractor::kEmbeddingSize, 0.0f);
  const int64_t n = std::min<int64_t>(output.count(), EmbeddingExtractor::kEmbeddingSize);
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(output.value(i));
  return out;
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::Model> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor") {
  logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(const float* audio, size_t count,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float threshold) {
  if (masks.empty()) return {};
  const int64_t F = static_cast<int64_t>(masks.front().size());
  auto waveform = memoryOptimizer_.createAlignedArray({3, kWaveformSamples}, platform::MLDataType::Float32);
  auto maskArray = memoryOptimizer_.createAlignedArray({3, F}, platform::MLDataType::Float32);
  fillWaveformBuffer(audio, count, static_cast<float*>(waveform->data()));

  // Mask frames the audio covers (nearest whole number, halves up), never more than the mask
  // holds: audio longer than the window would otherwise ask for more frames than there are.
  const size_t covered = std::min(count, static_cast<size_t>(kWaveformSamples));
  const int64_t K = std::min<int64_t>(F, (F * static_cast<int64_t>(covered) + kWaveformSamples / 2) / kWaveformSamples);

  std::vector<std::vector<float>> out;
  out.reserve(masks.size());
  float* row = static_cast<float*>(maskArray->data());
  const size_t storage = static_cast<size_t>(maskArray->extent());
  for (const auto& mask : masks) {
    float weight = 0;
    for (float v : mask) weight += v;
    if (weight < threshold) {
      out.emplace_back(kEmbeddingSize, 0.0f);
      continue;
    }
    std::memset(row, 0, storage * sizeof(float));
    // Row 0 holds up to F values: a mask of another length is cut to F (or stops early).
    const int64_t length = std::min<int64_t>(F, static_cast<int64_t>(mask.size()));
    const int64_t k = std::min(K, length);
    std::copy(mask.begin(), mask.begin() + k, row);
    for (int64_t filled = k; filled >= 1 && filled < length;) {
      const int64_t n = std::min(length - filled, filled);
      std::memmove(row + filled, row, static_cast<size_t>(n) * sizeof(float));
      filled += n;
    }
    ZeroCopyDiarizerFeatureProvider provider({{"waveform", waveform}, {"mask", maskArray}});
    ANEMemoryUtils::prefetchToNeuralEngine(*waveform);
    ANEMemoryUtils::prefetchToNeuralEngine(*maskArray);
    auto result = wespeakerModel_->prediction(provider);
    auto embedding = result.featureValue("embedding");
    out.push_back(embedding ? readEmbedding(*embedding) : std::vector<float>(kEmbeddingSize, 0.0f));
  }
  return out;
}

}  // namespace auralith
