#include "speech/recognition/asr_manager.h"

#include <chrono>
#include <cstring>

#include "speech/foundation/asr/ml_array_cache.h"
#include "speech/foundation/vector/vdsp_operations.h"
#include "speech/recognition/chunk_processor.h"

namespace auralith {

using platform::MLDataType;
using platform::MultiArray;

AsrManager::AsrManager(ASRConfig config)
    : config_(std::move(config)),
      microphoneDecoderState_(TdtDecoderState::make()),
      systemDecoderState_(TdtDecoderState::make()) {
  // Done here rather than on a detached thread: nothing may outlive the process's shared cache.
  sharedMLArrayCache().prewarm(
      {{{1, windowSamples}, MLDataType::Float32}, {{1}, MLDataType::Int32}, {{2, 1, 640}, MLDataType::Float32}});
}

bool AsrManager::isAvailable() const {
  const bool core = encoderModel_ && decoderModel_ && jointModel_;
  return asrModels_ ? core && preprocessorModel_ : core;
}

void AsrManager::initialize(const AsrModels& models) {
  logger_.info("Initializing AsrManager with provided models");
  asrModels_ = models;
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary;
  logger_.info("Token duration optimization model loaded successfully");
  logger_.info("AsrManager initialized successfully with provided models");
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, AudioSource source) {
  ASRResult result = transcribeWithState(samples, stateOf(source));
  resetDecoderState();
  return result;
}

ASRResult AsrManager::transcribe(const platform::AudioPayload& buffer, AudioSource source) {
  return transcribe(audioConverter_.resampleBuffer(buffer), source);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, AudioSource source) {
  return transcribe(audioConverter_.resampleAudioFile(file), source);
}

std::pair<ASRResult, std::optional<ASRPerformanceMetrics>> AsrManager::transcribeWithMetrics(
    const std::vector<float>& samples, PerformanceMonitor* monitor) {
  if (!monitor) return {transcribe(samples, AudioSource::microphone), std::nullopt};
  const float seconds = static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate);
  auto [result, metrics] =
      monitor->trackSession("Transcription", seconds, [&] { return transcribe(samples, AudioSource::microphone); });
  return {std::move(result), metrics};
}

void AsrManager::resetDecoderState() {
  initializeDecoderState(microphoneDecoderState_);
  initializeDecoderState(systemDecoderState_);
}

void AsrManager::resetDecoderState(AudioSource source) { initializeDecoderState(stateOf(source)); }

void AsrManager::resetState() {
  microphoneDecoderState_ = TdtDecoderState::make();
  systemDecoderState_ = TdtDecoderState::make();
}

void AsrManager::cleanup() {
  preprocessorModel_.reset();
  encoderModel_.reset();
  decoderModel_.reset();
  jointModel_.reset();
  resetState();
  logger_.info("AsrManager resources cleaned up");
}

float AsrManager::resultConfidence(const std::string& text, const std::vector<float>& confidences,
                                   size_t tokenCount) const {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return 0.1f;
  if (!confidences.empty() && confidences.size() == tokenCount) {
    float sum = 0;
    for (float c : confidences) sum += c;
    return std::clamp(sum / static_cast<float>(confidences.size()), 0.1f, 1.0f);
  }
  logger_.warning("Expected token confidences but got none - this should not happen");
  return 0.5f;
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& state) {
  if (!isAvailable()) throw ASRError::notInitialized();
  if (samples.size() < static_cast<size_t>(minimumSamples)) throw ASRError::invalidAudioData();
  const auto start = std::chrono::steady_clock::now();
  if (samples.size() > static_cast<size_t>(windowSamples))
    return ChunkProcessor(samples, AppLogger("ChunkProcessor"), 16000, 2.0).process(*this, start);
  std::vector<float> padded = samples;
  padded.resize(windowSamples, 0.0f);
  auto [hyp, length] =
      executeMLInferenceWithTimings(padded, static_cast<int>(samples.size()), std::nullopt, state, 0, false, 0);
  ASRResult r;
  r.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.text = convertTokensWithExistingTimings(hyp.ySequence, {}).first;
  r.tokenTimings = createTokenTimings(hyp.ySequence, hyp.timestamps, hyp.tokenConfidences, hyp.tokenDurations);
  r.confidence = resultConfidence(r.text, hyp.tokenConfidences, hyp.ySequence.size());
  r.duration = static_cast<double>(samples.size()) / config_.sampleRate;
  return r;
}

std::pair<TdtHypothesis, int> AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& samples, std::optional<int> originalLength, std::optional<int> actualAudioFrames,
    TdtDecoderState& state, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset) {
  const auto n = static_cast<int64_t>(samples.size());
  auto signal = sharedMLArrayCache().getArray({1, n}, MLDataType::Float32);
  std::memcpy(signal->data(), samples.data(), samples.size() * sizeof(float));
  auto length = MultiArray::make({1}, MLDataType::Int32);
  length->at<int32_t>({0}) = originalLength.value_or(static_cast<int>(n));
  if (!preprocessorModel_ || !encoderModel_) throw ASRError::notInitialized();
  const platform::DictionaryFeatureProvider preInput({{"audio_signal", signal}, {"audio_length", length}});
  const auto preOutput = preprocessorModel_->prediction(preInput);

  // The encoder's inputs by name: from the preprocessor's output, else its input.
  std::map<std::string, platform::MultiArrayRef> encoderFeatures;
  for (const auto& in : encoderModel_->inputs()) {
    auto v = preOutput.featureValue(in.name);
    if (!v) v = preInput.featureValue(in.name);
    if (!v) {
      auto join = [](const std::set<std::string>& names) {
        std::string s;
        for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
        return s;
      };
      throw ASRError::processingFailed("Missing required encoder input: " + in.name +
                                       ". Available inputs: " + join(preOutput.featureNames()) +
                                       ", fallback inputs: " + join(preInput.featureNames()));
    }
    encoderFeatures[in.name] = v;
  }
  const auto encOutput = encoderModel_->prediction(platform::DictionaryFeatureProvider(encoderFeatures));
  auto encoder = encOutput.featureValue("encoder");
  if (!encoder) throw ASRError::processingFailed("Invalid encoder output");
  auto encoderLength = encOutput.featureValue("encoder_length");
  if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");
  const int sequenceLength = static_cast<int>(encoderLength->value(0));
  const int frames = actualAudioFrames.value_or(
      static_cast<int>(ASRConstants::calculateEncoderFrames(originalLength.value_or(static_cast<int>(n)))));
  ASRConfig decoding = config_;
  if (asrModels_ && asrModels_->version == AsrModelVersion::v2) decoding.tdtConfig.blankId = v2BlankId;
  const TdtDecoderV3 decoder(decoding);
  auto hyp = decoder.decodeWithTimings(encoder, sequenceLength, frames, *decoderModel_, *jointModel_, state,
                                       contextFrameAdjustment, isLastChunk, globalFrameOffset);
  return {std::move(hyp), sequenceLength};
}

AsrManager::StreamingChunkResult AsrManager::transcribeStreamingChunk(const std::vector<float>& chunk,
                                                                      AudioSource source,
                                                                      const std::vector<int>& previousTokens) {
  TdtDecoderState copy = stateOf(source);
  std::vector<float> padded = chunk;
  if (padded.size() < static_cast<size_t>(windowSamples)) padded.resize(windowSamples, 0.0f);
  auto [hyp, length] =
      executeMLInferenceWithTimings(padded, static_cast<int>(chunk.size()), std::nullopt, copy, 0, false, 0);
  stateOf(source) = copy;
  StreamingChunkResult r{hyp.ySequence, hyp.timestamps, hyp.tokenConfidences, length};
  if (!previousTokens.empty() && !r.tokens.empty()) {
    auto [deduped, removed] = removeDuplicateTokenSequence(previousTokens, r.tokens, 12);
    if (removed >= 1) {
      const size_t count = removed;  // clang before 16 cannot capture a structured binding
      const auto drop = [&](auto& v) { v.erase(v.begin(), v.begin() + std::min<size_t>(count, v.size())); };
      drop(r.timestamps);
      drop(r.confidences);
    }
    r.tokens = std::move(deduped);
  }
  return r;
}

void AsrManager::initializeDecoderState(TdtDecoderState& state) {
  if (!decoderModel_) throw ASRError::notInitialized();
  state.reset();
  auto targets = MultiArray::make({1, 1}, MLDataType::Int32);
  auto targetLength = MultiArray::make({1}, MLDataType::Int32);
  targetLength->at<int32_t>({0}) = 1;
  state.update(decoderModel_->prediction(platform::DictionaryFeatureProvider({{"targets", targets},
                                                                              {"target_length", targetLength},
                                                                              {"h_in", state.hiddenState},
                                                                              {"c_in", state.cellState}})));
}

std::pair<std::string, std::vector<TokenTiming>> AsrManager::convertTokensWithExistingTimings(
    const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) const {
  return TokenText::convertTokensWithExistingTimings(vocabulary_, tokenIds, timings);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokens,
                                                        const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& tokenDurations) const {
  return TokenText::createTokenTimings(vocabulary_, tokens, timestamps, confidences, tokenDurations);
}

std::pair<std::vector<int>, int> AsrManager::removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                          const std::vector<int>& current,
                                                                          int maxOverlap) const {
  return TokenText::removeDuplicateTokenSequence(previous, current, maxOverlap, config_.tdtConfig.boundarySearchFrames,
                                                 logger_);
}

}  // namespace auralith
