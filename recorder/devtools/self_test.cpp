#include "recorder/devtools/self_test.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/task.h"
#include "platform/media/decode/movie_reader.h"
#include "recorder/capture/screen/screen_capture_backend.h"
#include "recorder/transcription/live/live_transcriber.h"
#include "recorder/transcription/engine/parakeet_engine.h"
#include "recorder/transcription/engine/speech_model.h"

namespace recorder {

namespace {

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string executablePath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "-";
}

// word@start-end
std::vector<std::string> wordStrings(const std::vector<TranscriptWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text + "@" + std::to_string(w.startMs) + "-" + std::to_string(w.endMs));
  return out;
}

// Runs `task` to its end on `loop` (run on this thread).
template <typename T>
T await(platform::MainLoop& loop, platform::Task<T> task) {
  std::optional<T> result;
  auto run = [&]() -> platform::Task<> { result = co_await std::move(task); };
  platform::spawn(loop, run());
  loop.runUntil([&] { return result.has_value(); }, std::chrono::hours(24));
  return std::move(*result);
}

// Loads the speech model unless it is loaded (or until the load fails).
void prewarm(platform::MainLoop& loop) {
  bool warm = false;
  auto run = [&]() -> platform::Task<> {
    co_await ParakeetEngine::shared().prewarm();
    warm = true;
  };
  platform::spawn(loop, run());
  loop.runUntil([&] { return warm; }, std::chrono::hours(24));
}

}  // namespace

void SelfTest::transcribe(platform::MainLoop& loop, const std::string& path) {
  prewarm(loop);
  // The word aligner has no warm-up of its own here yet: its time is what choosing none costs.
  const auto warmStart = std::chrono::steady_clock::now();
  const int64_t alignWarmMs = msSince(warmStart);
  std::optional<platform::MovieReader> reader;
  try {
    reader.emplace(path, platform::MovieReader::Options{
                             .video = false, .audio = true, .audioFormat = {48000, 1, platform::SampleFormat::Float32}});
  } catch (const std::exception&) {
  }
  if (!reader || !reader->audioTrack()) {
    std::printf("no audio track in %s\n", path.c_str());
    std::fflush(stdout);
    return;
  }
  LiveTranscriber transcriber(ParakeetEngine::shared());
  transcriber.begin(platform::MediaTime::zero());
  while (auto sample = reader->nextSample())
    if (sample->isAudio()) transcriber.append(*sample);
  auto start = std::chrono::steady_clock::now();
  const auto words = await(loop, transcriber.finish());
  const int64_t finishMs = msSince(start);
  start = std::chrono::steady_clock::now();
  const auto aligned = await(loop, transcriber.alignedWords());
  const int64_t alignMs = msSince(start);
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
  const platform::Json summary{{"file", path},
                               {"words", words.size()},
                               {"durationMs", transcriber.durationMs()},
                               {"finishMs", finishMs},
                               {"aligned", !aligned.empty()},
                               {"alignMs", alignMs},
                               {"alignBackend", ""},
                               {"alignWarmMs", alignWarmMs},
                               {"text", text},
                               {"all", wordStrings(aligned.empty() ? words : aligned)},
                               {"parakeet", wordStrings(words)}};
  try {
    std::printf("%s\n", platform::encodePretty(summary).c_str());
  } catch (const std::exception&) {
    // Nothing is printed for a summary that cannot be written.
  }
  std::fflush(stdout);
}

int SelfTest::load() {
  platform::MainLoop loop;
  SpeechModel::shared();  // the engine reports its stages to it
  const auto start = std::chrono::steady_clock::now();
  prewarm(loop);
  const int64_t ms = msSince(start);
  loop.runUntilIdle();  // the stage the load posted
  std::printf("parakeet ready_ms=%lld\n", static_cast<long long>(ms));
  std::fflush(stdout);
  const auto stage = SpeechModel::shared().stage();
  if (stage.kind == SpeechModel::Stage::Kind::failed) {
    std::fprintf(stderr, "selftest-load: the speech model failed to load: %s\n", stage.error.c_str());
    return 1;
  }
  return 0;
}

int SelfTest::diagnoseScreen(const std::string& out, const std::string& bundleID) {
  auto backend = ScreenCaptureBackend::system();
  platform::Json result{{"bundleID", bundleID.empty() ? "-" : bundleID},
                        {"path", executablePath()},
                        {"preflight", backend->preflight()}};
  const auto start = std::chrono::steady_clock::now();
  try {
    const auto content = backend->shareableContent(true);
    result["shareableContent"] = "ok";
    result["displays"] = content.displays.size();
    result["windows"] = content.windows.size();
  } catch (const std::exception& e) {
    result["shareableContent"] = std::string("error: ") + e.what();
  }
  result["ms"] = msSince(start);
  try {
    platform::atomicWrite(out, platform::encodePretty(result));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "diagnose-screen: cannot write %s: %s\n", out.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace recorder
