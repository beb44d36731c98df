// VadManager: voice-activity detection with the Silero VAD model. One speech probability per
// 4,096-sample chunk of 16 kHz mono audio, the model's recurrent state carried from chunk to
// chunk by the caller; offline segmentation into padded speech segments (hysteresis between a
// speech and a lower threshold, short segments dropped, long ones split at the best silence) and
// a streaming state machine that reports speech starts and ends.
//
//   auralith::VadManager vad(auralith::VadConfig{});  // loads "silero-vad-coreml" from the cache
//   auto segments = vad.segmentSpeech(samples, auralith::VadSegmentationConfig{});
//
// The model bundle may hold the unified model (inputs "audio_input" [1, 4160], "hidden_state",
// "cell_state") or Silero's own ONNX graph (inputs "input", "state", "sr"), which is run over the
// chunk's eight 512-sample windows and reports their highest probability.
// Threading: one caller at a time (the pooled inputs are reused by every call).
// Errors: VadError; the loader's errors as they come.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/ml/model.h"
#include "speech/foundation/audio/audio_converter.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

class VadError : public platform::Error {
 public:
  using Kind = platform::VadErrorCode;
  static VadError modelProcessingFailed(const std::string& m) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + m};
  }
  static VadError notInitialized() { return {Kind::notInitialized, "VAD system not initialized"}; }
  static VadError modelLoadingFailed() { return {Kind::modelLoadingFailed, "Failed to load VAD model"}; }
  Kind kind() const { return static_cast<Kind>(code()); }

 private:
  VadError(Kind kind, const std::string& text) : platform::Error(kind, text) {}
};

struct VadConfig {
  float defaultThreshold = 0.85f;
  bool debugMode = false;
  platform::ComputeUnits computeUnits = platform::ComputeUnits::cpuAndNeuralEngine;
};

struct VadState {
  static constexpr int contextLength = 64;
  std::vector<float> hiddenState = std::vector<float>(128, 0.f);
  std::vector<float> cellState = std::vector<float>(128, 0.f);
  std::vector<float> context = std::vector<float>(contextLength, 0.f);
  static VadState initial() { return {}; }
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;
  double processingTime = 0;
  VadState outputState;
};

struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;
  double minSilenceDuration = 0.75;
  double maxSpeechDuration = 14.0;
  double speechPadding = 0.1;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  // True when every value lies in its accepted range.
  bool isValid() const;
  float effectiveNegativeThreshold(float baseThreshold) const;
};

struct VadSegment {
  double startTime = 0, endTime = 0;
  double duration() const { return endTime - startTime; }
  int64_t startSample(int rate) const { return static_cast<int64_t>(startTime * rate); }
  int64_t endSample(int rate) const { return static_cast<int64_t>(endTime * rate); }
  int64_t sampleCount(int rate) const { return endSample(rate) - startSample(rate); }
};

struct VadStreamState {
  VadState modelState;
  bool triggered = false;
  std::optional<int64_t> tempEndSample;
  int64_t processedSamples = 0;
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd } kind;
  int64_t sampleIndex = 0;
  std::optional<double> time;
  bool isStart() const { return kind == Kind::speechStart; }
};

struct VadStreamResult {
  VadStreamState state;
  std::optional<VadStreamEvent> event;
  float probability = 0;
};

class VadManager {
 public:
  static constexpr int chunkSize = 4096;
  static constexpr int sampleRate = 16000;

  // Loads the model from "<root>/Models/silero-vad-coreml" (root: "Library/Application
  // Support/Auralith" under the home folder), fetching it from the hub when missing.
  explicit VadManager(VadConfig config, std::optional<std::filesystem::path> modelDirectory = std::nullopt);
  VadManager(VadConfig config, std::shared_ptr<platform::Model> vadModel);

  bool isAvailable() const { return static_cast<bool>(vadModel_); }
  const VadConfig& config() const { return config_; }

  VadResult processChunk(const std::vector<float>& chunk, const std::optional<VadState>& inputState);
  std::vector<VadResult> processAudioSamples(const std::vector<float>& samples);
  std::vector<VadResult> process(const std::vector<float>& samples) { return processAudioSamples(samples); }
  std::vector<VadResult> process(const std::filesystem::path& file);
  std::vector<VadResult> process(const platform::AudioPayload& buffer);

  std::vector<VadSegment> segmentSpeech(const std::vector<float>& samples, const VadSegmentationConfig& config);
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                        const VadSegmentationConfig& config) const;
  std::vector<std::vector<float>> segmentSpeechAudio(const std::vector<float>& samples,
                                                     const VadSegmentationConfig& config);
  VadStreamResult processStreamingChunk(const std::vector<float>& chunk, const VadStreamState& state,
                                        const VadSegmentationConfig& config, bool returnSeconds, int timeResolution);
  static VadStreamState makeStreamState() { return {}; }

  // Speech ranges in samples from per-chunk probabilities (one per 4,096 samples).
  static std::vector<std::pair<int64_t, int64_t>> detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                                           int64_t audioLengthSamples, float threshold,
                                                                           const VadSegmentationConfig& config);
  // The speech and lower thresholds for a configuration.
  std::pair<float, float> thresholds(const VadSegmentationConfig& config) const;

 private:
  void loadUnifiedModel(const std::optional<std::filesystem::path>& directory);
  std::pair<float, std::pair<std::vector<float>, std::vector<float>>> processUnifiedModel(
      const std::vector<float>& chunk, const VadState& state);

  AppLogger logger_{"VadManager"};
  VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  std::shared_ptr<platform::Model> vadModel_;
};

}  // namespace auralith
