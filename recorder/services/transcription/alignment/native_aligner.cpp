// The native aligner's model: location, loading with a warm-up, windowed emissions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/ml/model.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/native_aligner.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kWindow = 960'000;  // 60 s
constexpr int64_t kHop = 800'000;     // 50 s = 2,500 frames
constexpr int64_t kHopFrames = 2'500;
constexpr int64_t kSeamFirst = 250;   // frames into a window where its part begins
constexpr int64_t kSeamLast = 2'750;  // and ends (when it is not the last)
constexpr int64_t kWarmUpSamples = 320'000;
// The bundle holds the converted network as "model.onnx".
constexpr const char* kModelFile = "model.onnx";

platform::ComputeUnits computeUnits() {
  const char* v = std::getenv("REELHOUSE_ALIGNER_UNITS");
  const std::string units = v ? v : "";
  if (units == "all") return platform::ComputeUnits::all;
  if (units == "ane") return platform::ComputeUnits::cpuAndNeuralEngine;
  if (units == "cpu") return platform::ComputeUnits::cpuOnly;
  return platform::ComputeUnits::cpuAndGPU;
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Raw scores of one window: T × 28, frame-major.
std::vector<float> predict(const platform::Model& model, const float* samples, int64_t n) {
  const int64_t T = NativeAligner::framesFor(n);
  auto audio = platform::MultiArray::make({1, n}, platform::MLDataType::Float32);
  std::copy(samples, samples + n, static_cast<float*>(audio->data()));
  auto frames = platform::MultiArray::make({1}, platform::MLDataType::Float32);
  *static_cast<float*>(frames->data()) = static_cast<float>(T);
  const auto out = model.prediction(platform::DictionaryFeatureProvider({{"audio", audio}, {"frames", frames}}));
  const platform::MultiArrayRef logits = out.featureValue("logits");
  if (!logits || logits->shape().size() != 3 || logits->shape()[1] < T ||
      logits->shape()[2] != NativeAligner::classCount)
    throw platform::Error(platform::NativeAlignerCode::wrongShape, "unexpected model output");
  if (logits->dataType() != platform::MLDataType::Float16 && logits->dataType() != platform::MLDataType::Float32)
    throw platform::Error(platform::NativeAlignerCode::wrongType, "unexpected output type");
  std::vector<float> scores(static_cast<size_t>(T) * NativeAligner::classCount);
  for (int64_t i = 0; i < static_cast<int64_t>(scores.size()); ++i) scores[i] = static_cast<float>(logits->value(i));
  return scores;
}

}  // namespace

NativeAligner& NativeAligner::shared() {
  static NativeAligner* aligner = new NativeAligner();  // alignments may still run while the process exits
  return *aligner;
}

fs::path NativeAligner::modelURL() {
  if (const char* v = std::getenv("REELHOUSE_ALIGNER_MODEL"); v && *v) return v;
  const fs::path models = platform::dataFolder() / "Models";
  const fs::path stored = models / "aligner" / "MMSFA-pal8.mlmodelc";
  if (fs::exists(stored / kModelFile)) return stored;
  return models / "MMSFA-pal8.mlmodelc";
}

bool NativeAligner::modelPresent() {
  std::error_code ec;
  return fs::exists(modelURL() / kModelFile, ec);
}

int64_t NativeAligner::framesFor(int64_t n) {
  int64_t x = (n - 10) / 5;
  for (int i = 0; i < 4; ++i) x = (x - 2) / 2;
  for (int i = 0; i < 2; ++i) x = (x - 1) / 2;
  return x < 0 ? 0 : x + 1;
}

NativeAligner::Emissions NativeAligner::emissions(const platform::Model& model, const std::vector<float>& samples) {
  const auto n = static_cast<int64_t>(samples.size());
  double mean = 0;
  for (float x : samples) mean += x;
  mean = n > 0 ? mean / static_cast<double>(n) : 0;
  double variance = 0;
  for (float x : samples) variance += (x - mean) * (x - mean);
  variance = n > 0 ? variance / static_cast<double>(n) : 0;
  const double scale = 1.0 / std::sqrt(variance + 1e-5);
  std::vector<float> normalised(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) normalised[i] = static_cast<float>((samples[i] - mean) * scale);

  const int64_t T = framesFor(n);
  std::vector<float> scores;
  if (n <= kWindow) {
    scores = predict(model, normalised.data(), n);
  } else {
    scores.assign(static_cast<size_t>(T) * classCount, 0.0f);
    for (int64_t j = 0;; ++j) {
      const int64_t from = kHop * j;
      const int64_t to = std::min(from + kWindow, n);
      const bool last = from + kWindow >= n;
      const std::vector<float> window = predict(model, normalised.data() + from, to - from);
      const int64_t localFrames = static_cast<int64_t>(window.size()) / classCount;
      const int64_t first = j == 0 ? 0 : kHopFrames * j + kSeamFirst;
      const int64_t end = std::min(last ? T : kHopFrames * j + kSeamLast, kHopFrames * j + localFrames);
      for (int64_t k = first; k < end; ++k)
        std::copy_n(window.begin() + (k - kHopFrames * j) * classCount, classCount, scores.begin() + k * classCount);
      if (last) break;
    }
  }
  for (int64_t t = 0; t < T; ++t) {
    float* row = scores.data() + t * classCount;
    const float m = *std::max_element(row, row + classCount);
    double s = 0;
    for (int c = 0; c < classCount; ++c) s += std::exp(static_cast<double>(row[c] - m));
    const auto shift = static_cast<float>(m + std::log(s));
    for (int c = 0; c < classCount; ++c) row[c] -= shift;
  }
  return {std::move(scores), static_cast<int>(T)};
}

const platform::Model* NativeAligner::loadedModel() {
  if (model_) return model_.get();
  if (loadFailed_ || !modelPresent()) return nullptr;
  const fs::path url = modelURL();
  const auto start = std::chrono::steady_clock::now();
  try {
    auto model = platform::Model::load(url / kModelFile, {.computeUnits = computeUnits()});
    const int64_t loadMs = msSince(start);
    emissions(*model, std::vector<float>(kWarmUpSamples, 0.0f));
    const int64_t readyMs = msSince(start);
    model_ = std::move(model);
    loadTimes_ = LoadTimes{loadMs, readyMs};
    trace("Native aligner ready (" + url.filename().string() + ") in " + std::to_string(readyMs) + " ms (load " +
          std::to_string(loadMs) + " ms)");
  } catch (const std::exception& error) {
    loadFailed_ = true;
    log.error(std::string("Native aligner load failed: ") + error.what());
    trace(std::string("Native aligner load failed: ") + error.what());
  }
  return model_.get();
}

platform::Task<std::optional<std::vector<TranscriptWord>>> NativeAligner::align(std::vector<TranscriptWord> words,
                                                                                std::vector<float> samples) {
  if (words.empty() || samples.empty()) co_return std::nullopt;
  co_await platform::resumeOn(queue_);
  const platform::Model* model = loadedModel();
  if (!model) co_return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  try {
    auto aligned = align(words, samples, [model](const std::vector<float>& s) { return emissions(*model, s); });
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(samples.size()) / 16000.0);
    trace("Native aligner: " + std::to_string(words.size()) + " words, " + seconds + " s in " +
          std::to_string(msSince(start)) + " ms");
    co_return aligned;
  } catch (const std::exception& error) {
    log.error(std::string("Native alignment failed: ") + error.what());
    co_return std::nullopt;
  }
}

platform::Task<> NativeAligner::prewarm() {
  co_await platform::resumeOn(queue_);
  loadedModel();
}

std::optional<NativeAligner::LoadTimes> NativeAligner::loadStats() {
  std::optional<LoadTimes> times;
  queue_.sync([&] { times = loadTimes_; });
  return times;
}

}  // namespace recorder
