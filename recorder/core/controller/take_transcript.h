// TakeTranscript: the transcript of one take from its save on. The file has one writer: the words
// that won the save's race, came after it, or were aligned are written on the take queue in that
// order, each then uploaded to the take's share when there is one.
//
//   TakeTranscript::Raced raced =
//       co_await TakeTranscript::race(hooks, session, base, dir / (base + "_transcript.json"), 3.0);
//   // raced.written: the file holds the words that came in time (their alignment follows);
//   // otherwise the words that come later are written when they come.
//
// Threading: raced on the main loop, the file written on the hooks' queue; the hooks run on the
// main loop, and none once the owner's lifetime has ended.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/concurrency/task.h"
#include "platform/core/time/wall_clock.h"
#include "recorder/core/take/take_session.h"

namespace recorder {

class TakeTranscript {
 public:
  // Sends written words to the take's share; empty: there is none.
  using Upload = std::function<void(const std::vector<TranscriptWord>&, const std::filesystem::path&)>;
  struct Hooks {
    platform::MainLoop* loop = nullptr;
    platform::SerialQueue* queue = nullptr;  // where the file is written
    platform::Lifetime::Watch life;          // the owner's: nothing is heard once it has ended
    Upload upload;
    std::function<platform::WallTime()> wallNow;
    // Words that came after the save, or the alignment, are on disk.
    std::function<void(const std::string& base, const std::filesystem::path& file)> transcribed;
    // The words that were still to come after the save turned out to be none, and why.
    std::function<void(const std::string& base, const std::string& noTranscript)> noneCame;
  };
  struct Raced {
    bool written = false;                     // the file holds the words that came in time
    std::optional<std::string> noTranscript;  // "no transcript: …": none will come
  };

  // Waits at most `seconds` for the take's transcriber to finish and writes what came in time.
  // A broken speech engine costs the transcript, never the take: its failure is traced.
  static platform::Task<Raced> race(Hooks hooks, std::shared_ptr<TakeSession> session, std::string base,
                                    std::filesystem::path file, double seconds);

 private:
  struct Take {
    Hooks hooks;
    std::shared_ptr<TakeSession> session;
    std::string base;
    std::filesystem::path file;
  };
  static platform::Task<> late(std::shared_ptr<const Take> take,
                               platform::TaskHandle<std::vector<TranscriptWord>> finishTask);
  static platform::Task<> align(std::shared_ptr<const Take> take);
  // False when the file could not be written (traced).
  static platform::Task<bool> write(std::shared_ptr<const Take> take, std::vector<TranscriptWord> words, bool aligned);
};

}  // namespace recorder
