#include "speech/diarization/streaming/segmentation/segmentation_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {

namespace {

// Local speakers of each powerset class.
constexpr unsigned kClassSpeakers[kStreamingPowersetClasses] = {0b000, 0b001, 0b010, 0b100, 0b011, 0b101, 0b110};

}  // namespace

SegmentationProcessor::SegmentationProcessor() : logger_("Segmentation") {}

SegmentationProcessor::Segments SegmentationProcessor::getSegments(const float* audioChunk, size_t count,
                                                                   const platform::Model& model, int64_t chunkSize) {
  auto input = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, platform::MLDataType::Float32);
  ANEMemoryOptimizer::optimizedCopy(audioChunk, std::min(count, static_cast<size_t>(chunkSize)), *input, 0);
  ZeroCopyDiarizerFeatureProvider provider({{"audio", input}});
  ANEMemoryUtils::prefetchToNeuralEngine(*input);
  auto output = model.prediction(provider);

  auto segments = output.featureValue("segments");
  if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  // The scores are read as [batch, frames, 7] from the start of the data: check that before.
  const auto& shape = segments->shape();
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] != kStreamingPowersetClasses) {
    std::string dims;
    for (auto d : shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    logger_.error("Unexpected segments shape [" + dims + "]");
    throw DiarizerError::processingFailed("Unexpected segments shape [" + dims + "] (expected [1, frames, 7])");
  }
  const int64_t frames = shape[1];
  const auto data = segments->toFloats();  // row-major whatever the strides
  if (static_cast<int64_t>(data.size()) < frames * kStreamingPowersetClasses)
    throw DiarizerError::processingFailed("Segments output holds fewer values than its shape");
  std::vector<std::vector<std::vector<float>>> scores(1);
  scores[0].reserve(frames);
  for (int64_t f = 0; f < frames; ++f)
    scores[0].emplace_back(data.begin() + f * kStreamingPowersetClasses,
                           data.begin() + (f + 1) * kStreamingPowersetClasses);
  return {powersetConversion(scores), std::move(output)};
}

ActivityMatrix SegmentationProcessor::powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores) {
  ActivityMatrix out(scores.size());
  for (size_t b = 0; b < scores.size(); ++b) {
    out[b].assign(scores[b].size(), std::vector<float>(kStreamingLocalSpeakers, 0.0f));
    for (size_t f = 0; f < scores[b].size(); ++f) {
      const auto& row = scores[b][f];
      if (row.empty()) continue;
      const size_t classes = std::min<size_t>(row.size(), kStreamingPowersetClasses);
      size_t best = 0;
      for (size_t c = 1; c < classes; ++c)
        if (row[c] > row[best]) best = c;
      for (int s = 0; s < kStreamingLocalSpeakers; ++s)
        if (kClassSpeakers[best] & (1u << s)) out[b][f][s] = 1.0f;
    }
  }
  return out;
}

namespace AudioValidation {

AudioValidationResult validateAudio(const float* samples, size_t count) {
  AudioValidationResult result;
  result.durationSeconds = static_cast<float>(count) / 16000.0f;
  if (result.durationSeconds < 1) result.issues.push_back("Audio too short (minimum 1 second)");
  if (count == 0) result.issues.push_back("No audio data");
  float rms = 0;
  if (count > 0) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    rms = static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
  }
  if (rms < 0.01f) result.issues.push_back("Audio too quiet or silent");
  return result;
}

bool validateEmbedding(const std::vector<float>& e) {
  if (e.empty()) return false;
  double sum = 0;
  for (float x : e) {
    if (!std::isfinite(x)) return false;
    sum += static_cast<double>(x) * x;
  }
  return std::sqrt(sum) > 0.1;
}

}  // namespace AudioValidation

}  // namespace auralith
