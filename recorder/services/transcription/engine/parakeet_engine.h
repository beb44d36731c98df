// ParakeetEngine: the recorder's one speech recogniser. It loads the Parakeet TDT v3 model set
// once per process (downloading it into the speech package's cache when missing), keeps it for
// the life of the process, publishes the model's stage (SpeechModel), explains slow loads in the
// trace log, and turns chunks of 16 kHz mono samples into timed words.
//
//   co_await ParakeetEngine::shared().prewarm();
//   std::vector<TranscriptWord> words = co_await ParakeetEngine::shared().transcribe(samples, 20000);
//
// Threading: the engine is an actor on its own queue ("reelhouse.parakeet"); its tasks may be
// awaited from any executor and resume the caller there. Concurrent first calls share one load,
// which runs on a queue of its own. Every call into the recogniser — the load's warm-up and each
// chunk — runs one at a time under the engine's recogniser lock, so two overlapping chunks (a
// stopped take's tail beside the next take's first chunk) never share decoder state.
// Errors: a failed load is logged ("Parakeet load failed: …" from prewarm, "Chunk transcription
// failed: …" from transcribe), shows as a failed stage whose text is notInstalled(<reason>), and
// the next call loads again; transcribe then throws NoTranscript (kind noModel) with that text. A
// chunk the loaded recogniser fails on gives no words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/concurrency/task.h"
#include "recorder/services/transcription/engine/speech_model.h"
#include "recorder/services/transcription/streaming_transcriber.h"

namespace auralith {
class AsrManager;
struct TokenTiming;
}  // namespace auralith

namespace platform {
class UserDefaults;
}

namespace recorder {

class ParakeetEngine {
 public:
  // What the engine does to the outside world; the defaults are the process's own. Tests replace
  // single entries.
  struct Environment {
    std::function<void(std::string_view)> trace;                    // recorder::trace
    std::function<void(std::string_view)> logError;                 // the recorder's system log
    std::function<void(SpeechModel::Stage)> publish;                // SpeechModel::post
    std::function<platform::UserDefaults&()> defaults;              // UserDefaults::standard()
    std::function<platform::WallTime()> wallNow;                    // the system clock
    std::function<std::filesystem::path()> cacheDirectory;          // the v3 set's cache folder
    std::function<bool(const std::filesystem::path&)> modelsExist;  // the set is complete there
    std::function<void()> download;                                 // fetches the set into the cache
    std::function<std::shared_ptr<auralith::AsrManager>(const std::filesystem::path&)> loadRecogniser;
    std::function<bool()> compiledCopyOnDisk;  // see compiledCopyOnDisk()
  };

  static constexpr size_t minimumSamples = 16000;
  static constexpr int64_t slowLoadMs = 5000;
  static constexpr const char* compiledForKey = "parakeetCompiledForExecutable";

  explicit ParakeetEngine(Environment environment = {});
  ~ParakeetEngine();
  ParakeetEngine(const ParakeetEngine&) = delete;
  ParakeetEngine& operator=(const ParakeetEngine&) = delete;

  // The process's engine.
  static ParakeetEngine& shared();

  // Loads the model set unless it is loaded; ends once it is loaded (true) or the load has
  // failed (false; loadFailure() says why).
  platform::Task<bool> prewarm();
  // The reason the last load failed ("no network: …", "the model hub … answered 404 …", "the
  // model is damaged: …"); nothing once a load succeeded or before any load.
  std::optional<std::string> loadFailure() const;
  // What the user reads for a model that could not be loaded.
  static std::string notInstalled(const std::string& reason);
  // The words of one chunk, times in ms from the chunk's first sample; `offsetMs` (the chunk's
  // place in its stream) only goes into the trace line. A chunk under 1 s is zero-filled to 1 s.
  platform::Task<std::vector<TranscriptWord>> transcribe(std::vector<float> samples, double offsetMs);

  // Recogniser tokens (word starts carry a leading blank) joined into words.
  static std::vector<TranscriptWord> words(const std::vector<auralith::TokenTiming>& timings);
  // Why the model had to be prepared anew: "first load", "new build", "its prepared copy was
  // removed from the cache folder", or nothing when a compiled copy is still on disk.
  static std::optional<std::string> recompileCause(const std::optional<std::string>& lastExecutable,
                                                   const std::string& executable, bool compiledCopyOnDisk);
  // "Parakeet ready in <ms> ms", explained when the load took over 5 s.
  static std::string readyLine(int64_t ms, const std::optional<std::string>& cause);
  // The running executable's ELF build id in upper-case hex grouped like a UUID; "?" without one.
  static const std::string& executableUUID();
  // Whether the compiled-model cache of this application ("com.apple.e5rt.e5bundlecache" in its
  // caches folder) holds a file over 100,000,000 bytes.
  static bool compiledCopyOnDisk(const std::filesystem::path& cachesFolder);

 private:
  platform::Task<std::shared_ptr<auralith::AsrManager>> load();
  platform::Task<std::shared_ptr<auralith::AsrManager>> loadJob();

  Environment env_;
  platform::SerialQueue queue_{"reelhouse.parakeet", platform::QualityOfService::UserInitiated};
  platform::SerialQueue loadQueue_{"reelhouse.parakeet.load", platform::QualityOfService::UserInitiated};
  // On queue_ only.
  std::shared_ptr<auralith::AsrManager> manager_;
  std::optional<platform::TaskHandle<std::shared_ptr<auralith::AsrManager>>> loading_;
  // Held around every call into the recogniser.
  std::mutex recogniserLock_;
  mutable std::mutex failureLock_;
  std::optional<std::string> failure_;
};

}  // namespace recorder
