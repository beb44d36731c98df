#include "speech/recognition/streaming/streaming_asr_manager.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/data/json.h"

namespace auralith {

namespace {

std::string sourceName(AudioSource s) { return s == AudioSource::microphone ? "microphone" : "system"; }

std::string fixed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::optional<std::string> StreamingAsrConfig::problem() const {
  for (double v :
       {chunkSeconds, leftContextSeconds, rightContextSeconds, minContextForConfirmation, confirmationThreshold})
    if (!std::isfinite(v)) return "every setting must be a finite number";
  if (chunkSamples() < 1) return "the chunk must be at least one sample long";
  if (leftContextSeconds < 0 || rightContextSeconds < 0) return "context lengths must not be negative";
  const int64_t window = int64_t(leftSamples()) + chunkSamples() + rightSamples();
  if (window > AsrManager::windowSamples)
    return "a window of " + platform::shortestDecimal(window / 16000.0) +
           " s (left context + chunk + right context) exceeds the model's " +
           platform::shortestDecimal(AsrManager::windowSamples / 16000.0) + " s input";
  return std::nullopt;
}

std::vector<std::string> StreamingTranscriptionUpdate::tokens() const {
  std::vector<std::string> out;
  for (const auto& t : tokenTimings) out.push_back(t.token);
  return out;
}

StreamingAsrError StreamingAsrError::streamAlreadyExists(AudioSource source) {
  return {Kind::streamAlreadyExists, "A stream already exists for source: " + sourceName(source)};
}
StreamingAsrError StreamingAsrError::audioBufferProcessingFailed(const std::exception& inner) {
  return {Kind::audioBufferProcessingFailed, std::string("Audio buffer processing failed: ") + inner.what()};
}
StreamingAsrError StreamingAsrError::audioConversionFailed(const std::exception& inner) {
  return {Kind::audioConversionFailed, std::string("Audio conversion failed: ") + inner.what()};
}
StreamingAsrError StreamingAsrError::modelProcessingFailed(const std::exception& inner) {
  return {Kind::modelProcessingFailed, std::string("Model processing failed: ") + inner.what()};
}
StreamingAsrError StreamingAsrError::invalidConfiguration(const std::string& message) {
  return {Kind::invalidConfiguration, "Invalid configuration: " + message};
}
StreamingAsrError StreamingAsrError::modelsNotLoaded() {
  return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}
StreamingAsrError StreamingAsrError::bufferOverflow() {
  return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

// --- updates -------------------------------------------------------------------------------

std::optional<StreamingTranscriptionUpdate> StreamingUpdates::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pending_.empty() || ended_; });
  if (pending_.empty()) return std::nullopt;
  auto u = std::move(pending_.front());
  pending_.pop_front();
  return u;
}

std::optional<StreamingTranscriptionUpdate> StreamingUpdates::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !pending_.empty() || ended_; });
  if (pending_.empty()) return std::nullopt;
  auto u = std::move(pending_.front());
  pending_.pop_front();
  return u;
}

void StreamingUpdates::stop() { end(); }

bool StreamingUpdates::isEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void StreamingUpdates::yield(StreamingTranscriptionUpdate update) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  pending_.push_back(std::move(update));
  changed_.notify_all();
}

void StreamingUpdates::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// --- manager -------------------------------------------------------------------------------

StreamingAsrManager::StreamingAsrManager(StreamingAsrConfig config)
    : config_(config), audioConverter_(AudioConverter::defaultTargetFormat()) {
  if (const auto problem = config_.problem()) throw StreamingAsrError::invalidConfiguration(*problem);
  logger_.info("Initialized StreamingAsrManager with config: chunk=" + platform::shortestDecimal(config_.chunkSeconds) +
               "s left=" + platform::shortestDecimal(config_.leftContextSeconds) +
               "s right=" + platform::shortestDecimal(config_.rightContextSeconds) + "s");
}

StreamingAsrManager::~StreamingAsrManager() {
  endInput();
  {
    std::lock_guard lock(mutex_);
    if (updates_) updates_->end();
  }
  if (job_.joinable()) job_.join();
}

void StreamingAsrManager::start(AudioSource source) {
  logger_.info("Starting streaming ASR engine for source: " + sourceName(source) + "...");
  const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
  start(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3), source);
}

void StreamingAsrManager::start(const AsrModels& models, AudioSource source) {
  logger_.info("Starting streaming ASR engine with pre-loaded models for source: " + sourceName(source) + "...");
  std::lock_guard lock(mutex_);
  // The input has one reader: a second start would race the first job for the buffers.
  if (job_.joinable()) throw StreamingAsrError::streamAlreadyExists(source);
  audioSource_ = source;
  auto asr = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
  asr->initialize(models);
  asr->resetDecoderState(audioSource_);
  asrManager_ = std::move(asr);
  accumulatedTokens_.clear();
  job_ = std::thread([this] { run(); });
  logger_.info("Streaming ASR engine started successfully");
}

void StreamingAsrManager::streamAudio(std::shared_ptr<const platform::AudioPayload> buffer) {
  std::lock_guard lock(inputMutex_);
  if (inputEnded_ || !buffer) return;
  input_.push_back(std::move(buffer));
  inputChanged_.notify_all();
}

std::shared_ptr<StreamingUpdates> StreamingAsrManager::transcriptionUpdates() {
  auto stream = std::make_shared<StreamingUpdates>();
  std::lock_guard lock(mutex_);
  if (updates_) updates_->end();
  updates_ = stream;
  return stream;
}

void StreamingAsrManager::endInput() {
  std::lock_guard lock(inputMutex_);
  inputEnded_ = true;
  inputChanged_.notify_all();
}

void StreamingAsrManager::run() {
  logger_.info("Recognition task started, waiting for audio...");
  for (;;) {
    std::shared_ptr<const platform::AudioPayload> buffer;
    {
      std::unique_lock in(inputMutex_);
      inputChanged_.wait(in, [&] { return !input_.empty() || inputEnded_; });
      if (input_.empty()) break;
      buffer = std::move(input_.front());
      input_.pop_front();
    }
    std::lock_guard lock(mutex_);
    std::vector<float> samples;
    if (buffer->format == audioConverter_.targetFormat()) {
      samples.assign(buffer->floats(), buffer->floats() + buffer->frameCount());
    } else {
      try {
        samples = audioConverter_.resampleBuffer(*buffer);
      } catch (const std::exception& e) {
        const auto wrapped = StreamingAsrError::audioBufferProcessingFailed(e);
        logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
        attemptErrorRecovery(&wrapped, wrapped.what());
        continue;
      }
    }
    appendSamplesAndProcess(samples);
  }
  std::lock_guard lock(mutex_);
  flushRemaining();
  logger_.info("Recognition task completed");
}

void StreamingAsrManager::appendSamplesAndProcess(const std::vector<float>& samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
  const int64_t chunk = config_.chunkSamples(), left = config_.leftSamples(), right = config_.rightSamples();
  for (;;) {
    const int64_t c = nextWindowCenterStart_;
    const int64_t end = c + chunk + right;
    if (bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size()) < end) break;
    const int64_t windowStart = std::max<int64_t>(c - left, 0);
    const auto from = sampleBuffer_.begin() + std::max<int64_t>(windowStart - bufferStartIndex_, 0);
    processWindow(std::vector<float>(from, sampleBuffer_.begin() + (end - bufferStartIndex_)), windowStart);
    nextWindowCenterStart_ += chunk;
    trim();
  }
}

void StreamingAsrManager::trim() {
  const int64_t drop = std::max<int64_t>(nextWindowCenterStart_ - config_.leftSamples(), 0) - bufferStartIndex_;
  if (drop > 0 && static_cast<int64_t>(sampleBuffer_.size()) >= drop) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    bufferStartIndex_ += drop;
  }
}

void StreamingAsrManager::flushRemaining() {
  const int64_t chunk = config_.chunkSamples(), left = config_.leftSamples();
  while (nextWindowCenterStart_ < bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size())) {
    const int64_t c = nextWindowCenterStart_;
    const int64_t centre = std::min(bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size()) - c, chunk);
    const int64_t windowStart = std::max<int64_t>(c - left, 0);
    const auto from = sampleBuffer_.begin() + std::max<int64_t>(windowStart - bufferStartIndex_, 0);
    processWindow(std::vector<float>(from, sampleBuffer_.begin() + (c + centre - bufferStartIndex_)), windowStart);
    nextWindowCenterStart_ += centre;
    trim();
  }
}

void StreamingAsrManager::processWindow(const std::vector<float>& window, int64_t windowStartSample) {
  if (!asrManager_) return;
  const auto t0 = std::chrono::steady_clock::now();
  AsrManager::StreamingChunkResult r;
  try {
    r = asrManager_->transcribeStreamingChunk(window, audioSource_, accumulatedTokens_);
  } catch (const std::exception& e) {
    const auto wrapped = StreamingAsrError::modelProcessingFailed(e);
    logger_.error(std::string("Model processing error: ") + wrapped.what());
    attemptErrorRecovery(&wrapped, wrapped.what());
    return;
  }
  // Frame indices count from the window's first sample; make them count from the stream's.
  const int frameOffset = static_cast<int>(windowStartSample / 1280);
  if (frameOffset != 0)
    for (int& t : r.timestamps) t += frameOffset;
  accumulatedTokens_.insert(accumulatedTokens_.end(), r.tokens.begin(), r.tokens.end());
  ++processedChunks_;
  const std::string text = asrManager_->convertTokensWithExistingTimings(r.tokens, {}).first;
  const auto timings = asrManager_->createTokenTimings(r.tokens, r.timestamps, r.confidences, {});
  const float confidence = asrManager_->resultConfidence(text, r.confidences, r.tokens.size());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text + "', time: " + fixed("%.3f", seconds) +
                "s)");
  updateTranscriptionState(text, confidence);
  StreamingTranscriptionUpdate update{
      text,       confidence >= config_.confirmationThreshold && secondsReceived() >= config_.minContextForConfirmation,
      confidence, std::chrono::system_clock::now(),
      r.tokens,   timings};
  if (updates_) updates_->yield(std::move(update));
}

void StreamingAsrManager::updateTranscriptionState(const std::string& text, float c) {
  const double received = secondsReceived();
  if (c >= config_.confirmationThreshold && received >= config_.minContextForConfirmation) {
    if (!volatileTranscript_.empty())
      confirmedTranscript_ =
          confirmedTranscript_.empty() ? volatileTranscript_ : confirmedTranscript_ + " " + volatileTranscript_;
    volatileTranscript_ = text;
    logger_.debug("CONFIRMED (" + platform::shortestDecimal(c) + ", " + fixed("%.1f", received) +
                  "s context): promoted to confirmed; new volatile '" + text + "'");
  } else {
    volatileTranscript_ = text;
    const std::string reason = received < config_.minContextForConfirmation
                                   ? "insufficient context (" + fixed("%.1f", received) + "s)"
                                   : "low confidence";
    logger_.debug("VOLATILE (" + platform::shortestDecimal(c) + "): " + reason + " - updated volatile '" + text + "'");
  }
}

std::string StreamingAsrManager::finish() {
  logger_.info("Finishing streaming ASR...");
  endInput();
  if (job_.joinable()) job_.join();
  std::lock_guard lock(mutex_);
  const std::string text = asrManager_ && !accumulatedTokens_.empty()
                               ? asrManager_->convertTokensWithExistingTimings(accumulatedTokens_, {}).first
                               : confirmedTranscript_ + volatileTranscript_;
  logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
  return text;
}

void StreamingAsrManager::reset() {
  std::lock_guard lock(mutex_);
  volatileTranscript_.clear();
  confirmedTranscript_.clear();
  processedChunks_ = 0;
  sampleBuffer_.clear();
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
  if (asrManager_) asrManager_->resetDecoderState(audioSource_);
  accumulatedTokens_.clear();
  logger_.info("StreamingAsrManager reset for source: " + sourceName(audioSource_));
}

void StreamingAsrManager::cancel() {
  endInput();
  {
    std::lock_guard lock(mutex_);
    if (updates_) updates_->end();
  }
  logger_.info("StreamingAsrManager cancelled");
}

void StreamingAsrManager::attemptErrorRecovery(const StreamingAsrError* e, const std::string& text) {
  logger_.warning("Attempting error recovery for: " + text);
  if (!e) return resetDecoderForRecovery();
  using K = StreamingAsrError::Kind;
  switch (e->kind()) {
    case K::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
    case K::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
    case K::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
    case K::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderForRecovery();
      break;
    case K::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
    case K::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
    case K::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
  }
}

void StreamingAsrManager::resetDecoderForRecovery() {
  if (!asrManager_) return;
  try {
    asrManager_->resetDecoderState(audioSource_);
    logger_.info("Successfully reset decoder state during error recovery");
    return;
  } catch (const std::exception& e) {
    logger_.error(std::string("Failed to reset decoder state during recovery: ") + e.what());
  }
  try {
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
    auto asr = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
    asr->initialize(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3));
    asrManager_ = std::move(asr);
    logger_.info("Successfully reinitialized ASR manager during error recovery");
  } catch (const std::exception& e2) {
    logger_.error(std::string("Failed to reinitialize ASR manager during recovery: ") + e2.what());
  }
}

std::string StreamingAsrManager::volatileTranscript() const {
  std::lock_guard lock(mutex_);
  return volatileTranscript_;
}
std::string StreamingAsrManager::confirmedTranscript() const {
  std::lock_guard lock(mutex_);
  return confirmedTranscript_;
}
AudioSource StreamingAsrManager::source() const {
  std::lock_guard lock(mutex_);
  return audioSource_;
}
std::pair<int64_t, int64_t> StreamingAsrManager::windowPosition() const {
  std::lock_guard lock(mutex_);
  return {bufferStartIndex_, nextWindowCenterStart_};
}

}  // namespace auralith
