// transcription-probe: the recorder's speech layer from the command line.
//   norm <texts…>                the aligner's normalised text of each argument, one per line
//   engine-transcribe <audio>    the words the Parakeet engine hears in a file's first audio track,
//                                one JSON object per line
//   sidecar-demo                 a transcript sidecar with awkward words, as it is written
//   model-store [--manifest-url <url>]
//                                the model store's refresh and installs as at launch, printing
//                                each state change as "<id>: <state>"
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/concurrency/main_loop.h"
#include "platform/media/decode/audio_file_reader.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/native_aligner.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"
#include "recorder/services/transcription/probe/probe.h"
#include "recorder/services/transcription/transcript_sidecar.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: transcription-probe norm <texts...>\n"
               "       transcription-probe engine-transcribe <audio file>\n"
               "       transcription-probe sidecar-demo\n"
               "       transcription-probe model-store [--manifest-url <url>]\n");
  return 2;
}

platform::Task<std::vector<recorder::TranscriptWord>> transcribe(std::vector<float> samples) {
  if (!co_await recorder::ParakeetEngine::shared().prewarm()) co_return std::vector<recorder::TranscriptWord>{};
  std::vector<recorder::TranscriptWord> words =
      co_await recorder::ParakeetEngine::shared().transcribe(std::move(samples), 0);
  co_return words;
}

int engineTranscribe(const std::string& path) {
  std::vector<float> samples;
  try {
    platform::AudioFileReader reader(path, {.sampleRate = 16000, .channels = 1});
    samples = reader.readAll();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcription-probe: can't read the audio of %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  platform::MainLoop loop;
  std::vector<recorder::TranscriptWord> words;
  bool done = false;
  auto run = [&]() -> platform::Task<> {
    words = co_await transcribe(std::move(samples));
    done = true;
    loop.quit();
  };
  platform::spawn(loop, run());
  loop.run();
  recorder::TraceFile::flush();
  for (const auto& w : words)
    std::cout << nlohmann::json{{"text", w.text},
                                {"startMs", w.startMs},
                                {"endMs", w.endMs},
                                {"timestampMs", w.timestampMs},
                                {"confidence", w.confidence}}
                     .dump()
              << "\n";
  return done ? 0 : 1;
}

int sidecarDemo() {
  recorder::TranscriptSidecar sidecar{.durationMs = 1800,
                                      .words = {{"Quote\"d", 0, 420, 210, 0.95f},
                                                {"back\\slash", 500, 900, 700, 0.5f},
                                                {"tab\there", 1000, 1400, 1200, 1.0f}}};
  std::cout << sidecar.encoded() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "norm") {
    for (int i = 2; i < argc; ++i) std::cout << recorder::NativeAligner::norm(argv[i]) << "\n";
    return 0;
  }
  if (command == "engine-transcribe" && argc == 3) return engineTranscribe(argv[2]);
  if (command == "sidecar-demo" && argc == 2) return sidecarDemo();
  if (command == "model-store") {
    try {
      return recorder::probe::modelStore(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "transcription-probe model-store: %s\n", e.what());
      return usage();
    }
  }
  return usage();
}
