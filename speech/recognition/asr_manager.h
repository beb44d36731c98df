// AsrManager: the batch recogniser. It turns 16 kHz mono float samples into text with per-token
// timings, running the preprocessor, the encoder and the TDT decoder over one 240,000-sample
// window, keeping one decoder state per audio source, and handing longer audio to ChunkProcessor.
//
//   auralith::AsrManager asr;
//   asr.initialize(auralith::AsrModels::loadFromCache(std::nullopt, auralith::AsrModelVersion::v3));
//   auto result = asr.transcribe(samples, auralith::AudioSource::microphone);
//
// Threading: no lock; one caller at a time (callers serialise their calls).
// Errors: ASRError (notInitialized, invalidAudioData, processingFailed); model, conversion and
// array errors as they come.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/media/buffers/sample_buffer.h"
#include "speech/foundation/audio/audio_converter.h"
#include "speech/recognition/asr_models.h"
#include "speech/recognition/performance_monitor.h"
#include "speech/recognition/tdt_decoder.h"
#include "speech/recognition/token_text.h"

namespace auralith {

class AsrManager {
 public:
  static constexpr int windowSamples = 240000;
  static constexpr int minimumSamples = 16000;
  static constexpr int v2BlankId = 1024;

  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig());

  bool isAvailable() const;
  void initialize(const AsrModels& models);

  ASRResult transcribe(const std::vector<float>& samples, AudioSource source);
  ASRResult transcribe(const platform::AudioPayload& buffer, AudioSource source);
  ASRResult transcribe(const std::filesystem::path& file, AudioSource source);
  // transcribe(samples, microphone), measured by the monitor when one is given.
  std::pair<ASRResult, std::optional<ASRPerformanceMetrics>> transcribeWithMetrics(const std::vector<float>& samples,
                                                                                   PerformanceMonitor* monitor);

  void resetDecoderState();
  void resetDecoderState(AudioSource source);
  void resetState();
  void cleanup();

  ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState);
  // One model pass over one window; the hypothesis and the encoder sequence length.
  std::pair<TdtHypothesis, int> executeMLInferenceWithTimings(const std::vector<float>& samples,
                                                              std::optional<int> originalLength,
                                                              std::optional<int> actualAudioFrames,
                                                              TdtDecoderState& decoderState, int contextFrameAdjustment,
                                                              bool isLastChunk, int globalFrameOffset);
  struct StreamingChunkResult {
    std::vector<int> tokens;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    int encoderSequenceLength = 0;
  };
  StreamingChunkResult transcribeStreamingChunk(const std::vector<float>& chunk, AudioSource source,
                                                const std::vector<int>& previousTokens);
  void initializeDecoderState(TdtDecoderState& decoderState);

  std::pair<std::string, std::vector<TokenTiming>> convertTokensWithExistingTimings(
      const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) const;
  std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokens, const std::vector<int>& timestamps,
                                              const std::vector<float>& confidences,
                                              const std::vector<int>& tokenDurations) const;
  std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                const std::vector<int>& current, int maxOverlap) const;

  // The mean confidence clamped to [0.1, 1], 0.1 for an empty text, 0.5 (with a warning) when
  // the confidences do not line up with the tokens.
  float resultConfidence(const std::string& text, const std::vector<float>& confidences, size_t tokenCount) const;

  const ASRConfig& config() const { return config_; }
  const AppLogger& logger() const { return logger_; }
  const Vocabulary& vocabulary() const { return vocabulary_; }
  const TdtDecoderState& decoderState(AudioSource source) const {
    return source == AudioSource::microphone ? microphoneDecoderState_ : systemDecoderState_;
  }

 private:
  TdtDecoderState& stateOf(AudioSource source) {
    return source == AudioSource::microphone ? microphoneDecoderState_ : systemDecoderState_;
  }

  AppLogger logger_{"ASR"};
  ASRConfig config_;
  AudioConverter audioConverter_;
  std::shared_ptr<platform::Model> preprocessorModel_, encoderModel_, decoderModel_, jointModel_;
  std::optional<AsrModels> asrModels_;
  Vocabulary vocabulary_;
  TdtDecoderState microphoneDecoderState_, systemDecoderState_;
};

}  // namespace auralith
