// StreamingAsrSession: several live sources sharing one loaded model set, with at most one
// StreamingAsrManager per AudioSource, each started on the shared models.
//
//   auralith::StreamingAsrSession session;
//   auto mic = session.createStream(auralith::AudioSource::microphone, auralith::StreamingAsrConfig::streaming());
//
// Threading: every method may be called from any thread; one lock guards the models and the map
// (held while models load and a manager starts).
// Errors: model download and load errors from `initialize` and `createStream`;
// StreamingAsrError::modelsNotLoaded; a manager's start and configuration errors.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "speech/recognition/streaming/streaming_asr_manager.h"

namespace auralith {

class StreamingAsrSession {
 public:
  // How the shared models are obtained (by default: download when missing, then load v3).
  using ModelLoader = std::function<AsrModels()>;
  StreamingAsrSession();
  explicit StreamingAsrSession(ModelLoader loader);

  void initialize();
  std::shared_ptr<StreamingAsrManager> createStream(AudioSource source, const StreamingAsrConfig& config);
  std::shared_ptr<StreamingAsrManager> getStream(AudioSource source) const;
  void removeStream(AudioSource source);
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> activeStreams() const;
  bool hasModels() const;
  // Cancels every manager and forgets the models.
  void cleanup();

 private:
  void initializeLocked();

  const AppLogger logger_{"StreamingSession"};
  ModelLoader loader_;
  mutable std::recursive_mutex mutex_;
  std::optional<AsrModels> loadedModels_;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> streams_;
};

}  // namespace auralith
