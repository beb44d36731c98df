// SpeechModel: where the speech model stands, for the views: checking, downloading (bytes on
// disk so far), preparing since a moment, ready, or failed with a text. The Parakeet engine sets
// the stage while it loads. The download reports no progress, so while the stage is downloading
// the model measures the cache folder twice a second (off the main loop) and publishes the
// largest count seen, capped at the expected download size.
//
// Threading: `set` and `stage` on the main loop the model was made with; measurements run on a
// utility queue and post their result back. Subscribers of `published()` choose their executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/cancel_token.h"
#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/observable.h"
#include "platform/core/time/wall_clock.h"

namespace recorder {

class SpeechModel {
 public:
  struct Stage {
    enum class Kind { downloading, preparing, failed, checking, ready };
    Kind kind = Kind::checking;
    int64_t received = 0;      // downloading: bytes of the model set on disk
    platform::WallTime since;  // preparing: when it began
    std::string error;         // failed: the engine's text

    static Stage downloading(int64_t received) { return {.kind = Kind::downloading, .received = received}; }
    static Stage preparing(platform::WallTime since) { return {.kind = Kind::preparing, .since = since}; }
    static Stage failed(std::string error) { return {.kind = Kind::failed, .error = std::move(error)}; }
    static Stage checking() { return {}; }
    static Stage ready() { return {.kind = Kind::ready}; }
    friend bool operator==(const Stage&, const Stage&) = default;
  };

  // The download's size: measured counts are capped at it and the models page shows progress of it.
  static constexpr int64_t expectedBytes = 483'254'213;
  static constexpr std::chrono::milliseconds pollInterval{500};

  // `cacheFolder` names the folder the model set is downloaded into (default: the recogniser's
  // cache folder for the v3 set).
  explicit SpeechModel(platform::Executor& main, std::function<std::filesystem::path()> cacheFolder = {});
  ~SpeechModel();
  SpeechModel(const SpeechModel&) = delete;
  SpeechModel& operator=(const SpeechModel&) = delete;

  // The process's model, on the process's main loop (made on first use; there must be a loop).
  static SpeechModel& shared();
  // Posts `set(stage)` to the shared model's loop; nothing when the process has no main loop.
  static void post(Stage stage);

  Stage stage() const { return published_.get(); }
  platform::Observable<Stage>& published() { return published_; }
  // Publishes `stage`; a downloading stage starts the polling (a running poll goes on), any
  // other stage stops it. On the main loop.
  void set(Stage stage);
  bool polling() const { return static_cast<bool>(poll_); }

  // The sizes of the regular files in `folder` and below (hidden ones included); 0 when it
  // cannot be walked.
  static int64_t folderBytes(const std::filesystem::path& folder);

 private:
  void tick();

  platform::Executor& main_;
  std::function<std::filesystem::path()> cacheFolder_;
  platform::Observable<Stage> published_;
  std::unique_ptr<platform::QueueTimer> poll_;
  platform::Lifetime life_;  // on the main loop; last, so it ends first
};

}  // namespace recorder
