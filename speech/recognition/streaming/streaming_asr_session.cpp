#include "speech/recognition/streaming/streaming_asr_session.h"

namespace auralith {

namespace {
std::string sourceName(AudioSource s) { return s == AudioSource::microphone ? "microphone" : "system"; }
}  // namespace

StreamingAsrSession::StreamingAsrSession()
    : StreamingAsrSession([] {
        return AsrModels::load(AsrModels::download(std::nullopt, false, AsrModelVersion::v3), std::nullopt,
                               AsrModelVersion::v3);
      }) {}

StreamingAsrSession::StreamingAsrSession(ModelLoader loader) : loader_(std::move(loader)) {
  logger_.info("Created new StreamingAsrSession");
}

void StreamingAsrSession::initialize() {
  std::lock_guard lock(mutex_);
  initializeLocked();
}

void StreamingAsrSession::initializeLocked() {
  if (loadedModels_) {
    logger_.info("Models already loaded, skipping initialization");
    return;
  }
  logger_.info("Loading ASR models for session...");
  loadedModels_ = loader_();
  logger_.info("ASR models loaded successfully");
}

std::shared_ptr<StreamingAsrManager> StreamingAsrSession::createStream(AudioSource source,
                                                                       const StreamingAsrConfig& config) {
  std::lock_guard lock(mutex_);
  if (const auto it = streams_.find(source); it != streams_.end()) {
    logger_.warning("Stream already exists for source: " + sourceName(source) + ". Returning existing stream.");
    return it->second;
  }
  if (!loadedModels_) initializeLocked();
  if (!loadedModels_) throw StreamingAsrError::modelsNotLoaded();
  logger_.info("Creating new stream for source: " + sourceName(source));
  auto manager = std::make_shared<StreamingAsrManager>(config);
  manager->start(*loadedModels_, source);
  streams_[source] = manager;
  return manager;
}

std::shared_ptr<StreamingAsrManager> StreamingAsrSession::getStream(AudioSource source) const {
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(source);
  return it == streams_.end() ? nullptr : it->second;
}

void StreamingAsrSession::removeStream(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (streams_.erase(source)) logger_.info("Removed stream for source: " + sourceName(source));
}

std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> StreamingAsrSession::activeStreams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

bool StreamingAsrSession::hasModels() const {
  std::lock_guard lock(mutex_);
  return loadedModels_.has_value();
}

void StreamingAsrSession::cleanup() {
  std::lock_guard lock(mutex_);
  logger_.info("Cleaning up StreamingAsrSession...");
  for (const auto& [source, manager] : streams_) {
    manager->cancel();
    logger_.info("Cancelled stream for source: " + sourceName(source));
  }
  streams_.clear();
  loadedModels_.reset();
  logger_.info("StreamingAsrSession cleanup complete");
}

}  // namespace auralith
