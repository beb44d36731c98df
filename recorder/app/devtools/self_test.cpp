#include "recorder/app/devtools/self_test.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/task.h"
#include "platform/media/decode/movie_reader.h"
#include "recorder/capture/screen/screen_capture_backend.h"
#include "recorder/app/devtools/a0_tools.h"
#include "recorder/app/devtools/mode_support.h"
#include "recorder/services/transcription/alignment/aligner_server.h"
#include "recorder/services/transcription/alignment/native_aligner.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/services/transcription/live/live_transcriber.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"
#include "recorder/services/transcription/engine/speech_model.h"

namespace recorder {

namespace {

using devtools::await;
using devtools::msSince;

std::string executablePath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "-";
}

// Loads the speech model unless it is loaded (or until the load fails).
void prewarm(platform::MainLoop& loop) { await(loop, ParakeetEngine::shared().prewarm()); }

// Warms the word aligner the first alignment will use; the external server's warm-up is one
// request of a second of silence, whose answer is dropped.
void prewarmAligner(platform::MainLoop& loop) {
  await(loop, WordAligner::prewarm());
  const char* choice = std::getenv("REELHOUSE_ALIGNER");
  if (NativeAligner::modelPresent() && !(choice && std::string_view(choice) == "python")) return;
  const std::vector<TranscriptWord> warm{{"warm", 0, 200, 100, 1.0}};
  await(loop, AlignerServer::shared().align(warm, std::vector<float>(16000, 0.0f)));
}

bool benchRequested() {
  const auto& arguments = A0Tools::arguments();
  return std::find(arguments.begin(), arguments.end(), "--bench-align") != arguments.end();
}

}  // namespace

std::vector<std::string> SelfTest::wordStrings(const std::vector<TranscriptWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text + "@" + std::to_string(w.startMs) + "-" + std::to_string(w.endMs));
  return out;
}

void SelfTest::transcribe(platform::MainLoop& loop, const std::string& path) {
  prewarm(loop);
  const auto warmStart = std::chrono::steady_clock::now();
  prewarmAligner(loop);
  const int64_t alignWarmMs = msSince(warmStart);
  std::optional<platform::MovieReader> reader;
  try {
    reader.emplace(path,
                   platform::MovieReader::Options{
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
  // The transcriber gives an empty list when no aligner answered: "aligned" then says false.
  platform::Json summary{{"file", path},
                         {"words", words.size()},
                         {"durationMs", transcriber.durationMs()},
                         {"finishMs", finishMs},
                         {"aligned", !aligned.empty()},
                         {"alignMs", alignMs},
                         {"alignBackend", WordAligner::backends()},
                         {"alignWarmMs", alignWarmMs},
                         {"text", text},
                         {"all", wordStrings(aligned.empty() ? words : aligned)},
                         {"parakeet", wordStrings(words)}};
  if (benchRequested())
    summary["bench"] = benchAlign(loop, path, words, aligned.empty() ? std::nullopt : std::optional(aligned));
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
  platform::Json result{
      {"bundleID", bundleID.empty() ? "-" : bundleID}, {"path", executablePath()}, {"preflight", backend->preflight()}};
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
