#include "speech/foundation/vad/vad_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/files/files.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/foundation/vector/system_info.h"

namespace auralith {

using platform::MLDataType;
using platform::MultiArray;
using platform::MultiArrayRef;

namespace {

// Silero's own ONNX graph ("input" [1, 576] of 64 context + 512 samples, "state" [2, 1, 128],
// "sr") behind the unified interface: the 4,096-sample chunk is run as eight 512-sample windows,
// each with the 64 samples before it as context, the state carried through; the chunk's
// probability is the highest of the eight.
class SileroWindows final : public platform::Model {
 public:
  explicit SileroWindows(std::shared_ptr<platform::Model> model) : model_(std::move(model)) {
    inputs_ = {{"audio_input", MLDataType::Float32, {1, 4160}},
               {"hidden_state", MLDataType::Float32, {1, 128}},
               {"cell_state", MLDataType::Float32, {1, 128}}};
    outputs_ = {{"vad_output", MLDataType::Float32, {1, 1}},
                {"new_hidden_state", MLDataType::Float32, {1, 128}},
                {"new_cell_state", MLDataType::Float32, {1, 128}}};
  }
  static bool fits(const platform::Model& m) {
    bool input = false, state = false, sr = false;
    for (const auto& in : m.inputs()) {
      input = input || in.name == "input";
      state = state || in.name == "state";
      sr = sr || in.name == "sr";
    }
    return input && state && sr;
  }
  const std::vector<platform::FeatureDescription>& inputs() const override { return inputs_; }
  const std::vector<platform::FeatureDescription>& outputs() const override { return outputs_; }
  const Configuration& configuration() const override { return model_->configuration(); }
  platform::DictionaryFeatureProvider prediction(const platform::FeatureProvider& in) const override {
    const auto audio = in.featureValue("audio_input")->toFloats();
    const auto hidden = in.featureValue("hidden_state")->toFloats();
    const auto cell = in.featureValue("cell_state")->toFloats();
    auto state = MultiArray::make({2, 1, 128}, MLDataType::Float32);
    auto* s = static_cast<float*>(state->data());
    std::copy(hidden.begin(), hidden.end(), s);
    std::copy(cell.begin(), cell.end(), s + 128);
    auto sr = MultiArray::make({}, MLDataType::Int64);
    sr->at<int64_t>({}) = 16000;
    float best = 0;
    for (int w = 0; w < 8; ++w) {
      std::vector<float> window(audio.begin() + 512 * w, audio.begin() + 512 * w + 576);
      auto out = model_->prediction(platform::DictionaryFeatureProvider(
          {{"input", MultiArray::fromFloats(window, {1, 576})}, {"state", state}, {"sr", sr}}));
      best = std::max(best, out.featureValue("output")->toFloats().at(0));
      state = out.featureValue("stateN");
    }
    const auto next = state->toFloats();
    return platform::DictionaryFeatureProvider(
        {{"vad_output", MultiArray::fromFloats({best}, {1, 1})},
         {"new_hidden_state", MultiArray::fromFloats(std::vector<float>(next.begin(), next.begin() + 128), {1, 128})},
         {"new_cell_state", MultiArray::fromFloats(std::vector<float>(next.begin() + 128, next.end()), {1, 128})}});
  }

 private:
  std::shared_ptr<platform::Model> model_;
  std::vector<platform::FeatureDescription> inputs_, outputs_;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The output named exactly, else the first whose lower-cased name contains the candidate.
MultiArrayRef featureValue(const platform::FeatureProvider& p, const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (auto v = p.featureValue(c)) return v;
  for (const auto& c : candidates)
    for (const auto& name : p.featureNames())
      if (lower(name).find(lower(c)) != std::string::npos)
        if (auto v = p.featureValue(name)) return v;
  return nullptr;
}

std::shared_ptr<platform::Model> adapt(std::shared_ptr<platform::Model> m) {
  if (m && SileroWindows::fits(*m)) return std::make_shared<SileroWindows>(std::move(m));
  return m;
}

}  // namespace

bool VadSegmentationConfig::isValid() const {
  return silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1 && minSpeechDuration >= 0 &&
         minSilenceDuration >= 0 && speechPadding >= 0 && negativeThresholdOffset >= 0 && minSilenceAtMaxSpeech >= 0 &&
         maxSpeechDuration > 0 && (!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1));
}

float VadSegmentationConfig::effectiveNegativeThreshold(float base) const {
  return negativeThreshold ? *negativeThreshold : std::max(base - negativeThresholdOffset, 0.01f);
}

VadManager::VadManager(VadConfig config, std::optional<std::filesystem::path> modelDirectory) : config_(config) {
  const auto start = std::chrono::steady_clock::now();
  loadUnifiedModel(modelDirectory);
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  logger_.info(std::string("VAD system initialized in ") + t + "s");
}

VadManager::VadManager(VadConfig config, std::shared_ptr<platform::Model> vadModel)
    : config_(config), vadModel_(adapt(std::move(vadModel))) {
  logger_.info("VAD initialized with provided model");
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& directory) {
  const auto root = directory.value_or(platform::homeDirectory() / "Library" / "Application Support" / "Auralith");
  const auto& required = ModelNames::VAD::requiredModels();
  SystemInfo::logOnce(AppLogger("DownloadUtils"));
  auto models =
      DownloadUtils::loadModels(Repo::vad, {required.begin(), required.end()}, root / "Models", config_.computeUnits);
  auto it = models.find(ModelNames::VAD::sileroVadFile);
  if (it == models.end()) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  vadModel_ = adapt(it->second);
  logger_.info("VAD model loaded successfully");
}

std::pair<float, std::pair<std::vector<float>, std::vector<float>>> VadManager::processUnifiedModel(
    const std::vector<float>& chunk, const VadState& state) {
  try {
    auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, 4160}, MLDataType::Float32);
    auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, 128}, MLDataType::Float32);
    auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, 128}, MLDataType::Float32);
    for (const auto& a : {audio, hidden, cell}) std::fill_n(static_cast<float*>(a->data()), a->extent(), 0.f);
    ANEMemoryOptimizer::optimizedCopy(state.context.data(), std::min<size_t>(state.context.size(), 64), *audio, 0);
    ANEMemoryOptimizer::optimizedCopy(chunk.data(), std::min<size_t>(chunk.size(), 4096), *audio, 64);
    ANEMemoryOptimizer::optimizedCopy(state.hiddenState.data(), std::min<size_t>(state.hiddenState.size(), 128),
                                      *hidden, 0);
    ANEMemoryOptimizer::optimizedCopy(state.cellState.data(), std::min<size_t>(state.cellState.size(), 128), *cell, 0);
    const auto out = vadModel_->prediction(
        platform::DictionaryFeatureProvider({{"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}}));
    struct Missing {
      const char* log;
      const char* message;
    };
    auto need = [&](const char* name, Missing m) {
      auto v = featureValue(out, {name});
      if (!v) {
        logger_.error(m.log);
        throw std::runtime_error(m.message);
      }
      return v->toFloats();
    };
    const auto probability = need("vad_output", {"No vad output found", "No VAD output"});
    auto nextHidden = need("new_hidden_state", {"No new hidden state output found", "No new hidden state output"});
    auto nextCell = need("new_cell_state", {"No new cell state output found", "No new cell state output"});
    nextHidden.resize(128);
    nextCell.resize(128);
    return {probability.at(0), {std::move(nextHidden), std::move(nextCell)}};
  } catch (const std::exception& e) {
    logger_.error(std::string("Model processing failed: ") + e.what());
    throw VadError::modelProcessingFailed(e.what());
  }
}

VadResult VadManager::processChunk(const std::vector<float>& chunk, const std::optional<VadState>& inputState) {
  if (!vadModel_) throw VadError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  const VadState state = inputState.value_or(VadState::initial());
  std::vector<float> shaped(chunk.begin(), chunk.begin() + std::min<size_t>(chunk.size(), chunkSize));
  shaped.resize(chunkSize, chunk.empty() ? 0.f : shaped.back());
  auto [probability, states] = processUnifiedModel(shaped, state);
  VadResult r;
  r.probability = probability;
  r.isVoiceActive = probability >= config_.defaultThreshold;
  r.outputState.hiddenState = std::move(states.first);
  r.outputState.cellState = std::move(states.second);
  r.outputState.context.assign(shaped.end() - VadState::contextLength, shaped.end());
  r.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::vector<VadResult> VadManager::processAudioSamples(const std::vector<float>& samples) {
  std::vector<VadResult> results;
  VadState state = VadState::initial();
  for (size_t at = 0; at < samples.size(); at += chunkSize) {
    const std::vector<float> chunk(samples.begin() + at, samples.begin() + std::min(samples.size(), at + chunkSize));
    results.push_back(processChunk(chunk, state));
    state = results.back().outputState;
  }
  return results;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& file) {
  return processAudioSamples(audioConverter_.resampleAudioFile(file));
}

std::vector<VadResult> VadManager::process(const platform::AudioPayload& buffer) {
  return processAudioSamples(audioConverter_.resampleBuffer(buffer));
}

std::pair<float, float> VadManager::thresholds(const VadSegmentationConfig& c) const {
  if (c.negativeThreshold)
    return {std::min(*c.negativeThreshold + c.negativeThresholdOffset, 1.0f), *c.negativeThreshold};
  const float t = config_.defaultThreshold;
  return {t, c.effectiveNegativeThreshold(t)};
}

std::vector<std::pair<int64_t, int64_t>> VadManager::detectSpeechSampleRanges(const std::vector<float>& p, int64_t L,
                                                                              float T, const VadSegmentationConfig& c) {
  const float N = c.negativeThreshold ? *c.negativeThreshold : std::max(T - c.negativeThresholdOffset, 0.01f);
  const auto samples = [](double seconds) { return static_cast<int64_t>(seconds * sampleRate); };
  const int64_t minSpeech = samples(c.minSpeechDuration), pad = samples(c.speechPadding),
                minSilence = samples(c.minSilenceDuration), minSilenceAtMax = samples(c.minSilenceAtMaxSpeech);
  const bool limited = std::isfinite(c.maxSpeechDuration);
  const int64_t maxSpeech = limited ? std::max<int64_t>(0, samples(c.maxSpeechDuration) - chunkSize - 2 * pad) : 0;
  struct Candidate {
    int64_t start, duration;
    float minProbability;
  };
  bool triggered = false;
  int64_t start = 0;
  std::optional<int64_t> E;
  float m = 0;
  std::vector<Candidate> candidates;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (size_t i = 0; i < p.size(); ++i) {
    const int64_t pos = static_cast<int64_t>(i) * chunkSize;
    const float prob = p[i];
    if (prob >= T) {
      if (E) {
        if (pos - *E > minSilenceAtMax) candidates.push_back({*E, pos - *E, m});
        E.reset();
      }
      if (!triggered) {
        triggered = true;
        start = pos;
        continue;
      }
    } else if (!triggered) {
      continue;
    }
    if (limited && pos - start > maxSpeech) {
      const Candidate* chosen = nullptr;
      for (const auto& cand : candidates)
        if (cand.minProbability <= c.silenceThresholdForSplit && (!chosen || cand.duration > chosen->duration))
          chosen = &cand;
      if (!chosen && !candidates.empty()) {
        if (c.useMaxPossibleSilenceAtMaxSpeech) {
          for (const auto& cand : candidates)
            if (!chosen || cand.duration > chosen->duration) chosen = &cand;
        } else {
          chosen = &candidates.back();
        }
      }
      const int64_t cut = chosen ? chosen->start : pos;
      if (cut > start && cut - start >= minSpeech) ranges.emplace_back(start, std::min(cut, L));
      const std::optional<int64_t> chosenEnd =
          chosen ? std::optional<int64_t>(chosen->start + chosen->duration) : std::nullopt;
      candidates.clear();
      E.reset();
      if (chosenEnd && *chosenEnd < pos) {
        start = *chosenEnd;
        if (prob < N) {
          E = pos;
          m = prob;
          if (minSilence == 0) {
            if (*E > start && *E - start >= minSpeech) ranges.emplace_back(start, std::min(*E, L));
            triggered = false;
            E.reset();
            candidates.clear();
          }
        }
      } else {
        triggered = false;
      }
      continue;
    }
    if (prob < N) {
      if (!E) {
        E = pos;
        m = prob;
      } else {
        m = std::min(m, prob);
      }
      if (pos - *E < minSilence) continue;
      if (*E > start && *E - start >= minSpeech) ranges.emplace_back(start, std::min(*E, L));
      triggered = false;
      E.reset();
      candidates.clear();
    }
  }
  if (triggered && start < L && L - start >= minSpeech) ranges.emplace_back(start, L);
  if (ranges.empty()) return ranges;
  ranges.front().first = std::max<int64_t>(0, ranges.front().first - pad);
  for (size_t i = 0; i + 1 < ranges.size(); ++i) {
    const int64_t gap = ranges[i + 1].first - ranges[i].second;
    const int64_t grow = gap < 2 * pad ? gap / 2 : pad;
    ranges[i].second = std::min(ranges[i].second + grow, L);
    ranges[i + 1].first = std::max<int64_t>(0, ranges[i + 1].first - grow);
  }
  ranges.back().second = std::min(ranges.back().second + pad, L);
  std::vector<std::pair<int64_t, int64_t>> out;
  for (auto [s, e] : ranges) {
    s = std::max<int64_t>(0, std::min(s, L));
    e = std::max(s, std::min(e, L));
    if (s < e) out.emplace_back(s, e);
  }
  return out;
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, int64_t total,
                                                  const VadSegmentationConfig& config) const {
  if (results.empty() || total <= 0) return {};
  std::vector<float> p;
  for (const auto& r : results) p.push_back(r.probability);
  std::vector<VadSegment> out;
  for (auto [s, e] : detectSpeechSampleRanges(p, total, thresholds(config).first, config)) {
    const int64_t s2 = std::min(std::max<int64_t>(s, 0), total);
    const int64_t e2 = std::max(s2, std::min(e, total));
    out.push_back({static_cast<double>(s2) / sampleRate, static_cast<double>(e2) / sampleRate});
  }
  return out;
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<float>& samples,
                                                  const VadSegmentationConfig& config) {
  return segmentSpeech(processAudioSamples(samples), static_cast<int64_t>(samples.size()), config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(const std::vector<float>& samples,
                                                               const VadSegmentationConfig& config) {
  std::vector<std::vector<float>> out;
  const auto n = static_cast<int64_t>(samples.size());
  for (const auto& seg : segmentSpeech(samples, config)) {
    const int64_t s = std::clamp<int64_t>(static_cast<int64_t>(seg.startTime * sampleRate), 0, n);
    const int64_t e = std::clamp<int64_t>(static_cast<int64_t>(seg.endTime * sampleRate), s, n);
    out.emplace_back(samples.begin() + s, samples.begin() + e);
  }
  return out;
}

VadStreamResult VadManager::processStreamingChunk(const std::vector<float>& chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
  const VadResult r = processChunk(chunk, state.modelState);
  const auto k = static_cast<int64_t>(chunk.size());
  VadStreamResult out{state, std::nullopt, r.probability};
  out.state.modelState = r.outputState;
  out.state.processedSamples = state.processedSamples + k;
  const int64_t processed = out.state.processedSamples;
  const auto [T, N] = thresholds(config);
  const auto pad = static_cast<int64_t>(config.speechPadding * sampleRate);
  const auto minSilence = static_cast<int64_t>(config.minSilenceDuration * sampleRate);
  if (r.probability >= T) {
    if (!state.triggered)
      out.event = VadStreamEvent{VadStreamEvent::Kind::speechStart, std::max<int64_t>(0, processed - pad - k), {}};
    out.state.triggered = true;
    out.state.tempEndSample.reset();
  } else if (r.probability < N && state.triggered) {
    const int64_t pending = state.tempEndSample.value_or(processed);
    if (processed - pending < minSilence) {
      out.state.tempEndSample = pending;
    } else {
      out.event = VadStreamEvent{VadStreamEvent::Kind::speechEnd, std::max<int64_t>(0, pending + pad - k), {}};
      out.state.triggered = false;
      out.state.tempEndSample.reset();
    }
  }
  if (out.event && returnSeconds) {
    const double scale = std::pow(10.0, timeResolution);
    out.event->time = std::round(static_cast<double>(out.event->sampleIndex) / sampleRate * scale) / scale;
  }
  return out;
}

}  // namespace auralith
