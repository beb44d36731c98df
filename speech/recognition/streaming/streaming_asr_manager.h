// StreamingAsrManager: a running transcript of one live audio source. Buffers handed to
// `streamAudio` are converted to 16 kHz mono and cut into overlapping windows (a centre with left
// and right context); each window is recognised with the source's decoder state carried over,
// and every window publishes a StreamingTranscriptionUpdate. `volatileTranscript` is the latest
// window's text; a confident window with enough audio behind it promotes the previous volatile
// text into `confirmedTranscript`. `finish()` returns the text of every token since the start.
//
//   auralith::StreamingAsrManager stream(auralith::StreamingAsrConfig::streaming());
//   stream.start(models, auralith::AudioSource::microphone);
//   auto updates = stream.transcriptionUpdates();
//   stream.streamAudio(buffer);  // from the capture thread; never waits
//   std::string text = stream.finish();
//
// Threading: every method may be called from any thread. Recognition runs on the manager's own
// job thread; the manager's state is guarded by one lock, so calls wait while a window is being
// recognised. Updates are delivered in window order.
// Errors: StreamingAsrError; model loading and recogniser errors from `start` as they come.
// Conversion and recognition failures of one buffer or window are logged, recovered from and
// cost that audio only.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/time/wall_clock.h"
#include "platform/media/buffers/sample_buffer.h"
#include "speech/foundation/asr/asr_types.h"
#include "speech/foundation/audio/audio_converter.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/recognition/asr_manager.h"
#include "speech/recognition/asr_models.h"

namespace auralith {

struct StreamingAsrConfig {
  double chunkSeconds = 11.0;
  double hypothesisChunkSeconds = 2.0;  // carried; the manager does not use it
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  double minContextForConfirmation = 10.0;
  double confirmationThreshold = 0.85;

  // The presets. Every window (left + centre + right) fits the recogniser's 15 s input.
  static StreamingAsrConfig defaultConfig() { return {11.0, 2.0, 2.0, 2.0, 10.0, 0.85}; }
  static StreamingAsrConfig streaming() { return {11.0, 1.0, 2.0, 2.0, 10.0, 0.8}; }
  static StreamingAsrConfig custom(double chunkDuration, double confirmationThreshold) {
    return {chunkDuration, std::min(chunkDuration * 0.5, 1.0), 10.0, 2.0, 10.0, confirmationThreshold};
  }

  int chunkSamples() const { return static_cast<int>(chunkSeconds * 16000); }
  int leftSamples() const { return static_cast<int>(leftContextSeconds * 16000); }
  int rightSamples() const { return static_cast<int>(rightContextSeconds * 16000); }
  // Why the configuration cannot run (a centre under one sample, negative or non-finite
  // seconds, windows longer than the recogniser's input), or nothing.
  std::optional<std::string> problem() const;
};

struct StreamingTranscriptionUpdate {
  std::string text;
  bool isConfirmed = false;
  float confidence = 0;
  platform::WallTime timestamp;
  std::vector<int> tokenIds;
  std::vector<TokenTiming> tokenTimings;  // times from the start of the stream
  std::vector<std::string> tokens() const;
};

class StreamingAsrError : public platform::Error {
 public:
  using Kind = platform::StreamingAsrErrorCode;
  static StreamingAsrError streamAlreadyExists(AudioSource source);
  static StreamingAsrError audioBufferProcessingFailed(const std::exception& inner);
  static StreamingAsrError audioConversionFailed(const std::exception& inner);
  static StreamingAsrError modelProcessingFailed(const std::exception& inner);
  static StreamingAsrError invalidConfiguration(const std::string& message);
  static StreamingAsrError modelsNotLoaded();
  static StreamingAsrError bufferOverflow();
  Kind kind() const { return static_cast<Kind>(code()); }

 private:
  StreamingAsrError(Kind kind, const std::string& text) : platform::Error(kind, text) {}
};

// One reader's end of the updates: `next` waits for the next update, nothing once the stream
// has ended (the manager ended it, a newer stream replaced it, or the reader stopped it).
class StreamingUpdates {
 public:
  std::optional<StreamingTranscriptionUpdate> next();
  std::optional<StreamingTranscriptionUpdate> next(std::chrono::milliseconds timeout);
  void stop();  // the reader is done: the manager forgets this stream
  bool isEnded() const;

 private:
  friend class StreamingAsrManager;
  void yield(StreamingTranscriptionUpdate update);
  void end();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamingTranscriptionUpdate> pending_;
  bool ended_ = false;
};

class StreamingAsrManager {
 public:
  // Throws StreamingAsrError::invalidConfiguration for a configuration that cannot run.
  explicit StreamingAsrManager(StreamingAsrConfig config = StreamingAsrConfig::defaultConfig());
  ~StreamingAsrManager();
  StreamingAsrManager(const StreamingAsrManager&) = delete;
  StreamingAsrManager& operator=(const StreamingAsrManager&) = delete;

  // Downloads (when missing) and loads the v3 model set, then starts on it.
  void start(AudioSource source);
  // A second start on a started manager is refused with streamAlreadyExists.
  void start(const AsrModels& models, AudioSource source);
  // Queues the buffer and returns at once; dropped after finish() or cancel().
  void streamAudio(std::shared_ptr<const platform::AudioPayload> buffer);
  // A new updates stream; later updates go to it only (an earlier stream is ended).
  std::shared_ptr<StreamingUpdates> transcriptionUpdates();
  // Ends the input, waits until everything queued is recognised and returns the final text.
  std::string finish();
  // Clears the texts and the window position and resets the source's decoder state.
  void reset();
  // Ends the input and the updates; what is queued is still recognised, its updates dropped.
  void cancel();

  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;
  AudioSource source() const;
  const StreamingAsrConfig& config() const { return config_; }
  // The window position: the global index of the first retained sample and of the next centre.
  std::pair<int64_t, int64_t> windowPosition() const;

 private:
  void run();
  void appendSamplesAndProcess(const std::vector<float>& samples);
  void processWindow(const std::vector<float>& window, int64_t windowStartSample);
  void updateTranscriptionState(const std::string& text, float confidence);
  void trim();
  void flushRemaining();
  void attemptErrorRecovery(const StreamingAsrError* streamingError, const std::string& text);
  void resetDecoderForRecovery();
  double secondsReceived() const { return static_cast<double>(bufferStartIndex_ + sampleBuffer_.size()) / 16000.0; }
  void endInput();

  const AppLogger logger_{"StreamingASR"};
  const StreamingAsrConfig config_;
  AudioConverter audioConverter_;

  std::mutex inputMutex_;  // the input queue: never held while recognising
  std::condition_variable inputChanged_;
  std::deque<std::shared_ptr<const platform::AudioPayload>> input_;
  bool inputEnded_ = false;

  mutable std::mutex mutex_;  // everything below
  std::shared_ptr<StreamingUpdates> updates_;
  std::unique_ptr<AsrManager> asrManager_;
  std::thread job_;
  AudioSource audioSource_ = AudioSource::microphone;
  std::vector<int> accumulatedTokens_;
  std::vector<float> sampleBuffer_;
  int64_t bufferStartIndex_ = 0;
  int64_t nextWindowCenterStart_ = 0;
  std::string volatileTranscript_;
  std::string confirmedTranscript_;
  int processedChunks_ = 0;
};

}  // namespace auralith
