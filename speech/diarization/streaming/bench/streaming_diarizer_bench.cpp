// Benchmark of the streaming diarizer on the generated models (never run by ctest):
//   streaming-diarizer-bench [seconds of audio, default 60] [repeats, default 5]
// Prints the latency per chunk and the real-time factor on one thread, with the time spent in the
// two models apart from the pipeline's own work (masks, copies, matching, segments).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "speech/diarization/streaming/pipeline/diarizer_manager.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!(seconds > 0) || repeats < 1) {
    std::fprintf(stderr, "usage: streaming-diarizer-bench [seconds > 0] [repeats >= 1]\n");
    return 2;
  }
  testing_support::TempDir dir("streaming-bench");
  if (!diarizer_testing::makeStreamingModels(dir.path())) {
    std::fprintf(stderr, "could not generate the models (set ORVANTA_SOURCE_DIR to the source tree)\n");
    return 1;
  }
  platform::Model::Configuration config;
  config.computeUnits = platform::ComputeUnits::cpuOnly;
  config.intraOpThreads = 1;
  const auto folder = diarizer_testing::repositoryFolder(dir.path());
  auto models = auralith::DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc",
                                               folder / "wespeaker_v2.mlmodelc", config);
  auto segmentationSeconds = std::make_shared<std::atomic<double>>(0);
  auto embeddingSeconds = std::make_shared<std::atomic<double>>(0);
  models.segmentationModel =
      std::make_shared<diarizer_testing::TimedModel>(models.segmentationModel, segmentationSeconds);
  models.embeddingModel = std::make_shared<diarizer_testing::TimedModel>(models.embeddingModel, embeddingSeconds);

  // Two voices taking turns every 3 s.
  std::vector<float> audio;
  for (int turn = 0; static_cast<double>(audio.size()) < seconds * 16000; ++turn) {
    auto part = diarizer_testing::voice(turn % 2 ? 'B' : 'A', 3);
    audio.insert(audio.end(), part.begin(), part.end());
  }
  audio.resize(static_cast<size_t>(seconds * 16000));
  const size_t chunksPerRun = (audio.size() + 159999) / 160000;

  // One diarizer per run: each run starts from an empty speaker database. One warm-up run first.
  std::vector<double> runSeconds, perChunk;
  double modelTotal = 0;
  for (int r = 0; r <= repeats; ++r) {
    auralith::DiarizerManager diarizer;
    diarizer.initialize(models);
    *segmentationSeconds = 0;
    *embeddingSeconds = 0;
    const auto start = Clock::now();
    auto result = diarizer.performCompleteDiarization(audio);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (r == 0) {
      std::printf("warm-up: %zu segments, %lld speakers\n", result.segments.size(),
                  static_cast<long long>(diarizer.speakerManager().speakerCount()));
      continue;
    }
    runSeconds.push_back(elapsed);
    perChunk.push_back(elapsed / static_cast<double>(chunksPerRun));
    modelTotal += *segmentationSeconds + *embeddingSeconds;
  }
  const double total = std::accumulate(runSeconds.begin(), runSeconds.end(), 0.0);
  const double mean = total / repeats;
  const double models_ = modelTotal / repeats;
  std::printf("audio %.1f s in %zu chunks of 10 s, %d runs on one thread\n", seconds, chunksPerRun, repeats);
  std::printf("latency per chunk: mean %.2f ms, median %.2f ms, worst %.2f ms\n", 1000 * mean / chunksPerRun,
              1000 * percentile(perChunk, 0.5), 1000 * *std::max_element(perChunk.begin(), perChunk.end()));
  std::printf("real-time factor: %.4f (%.1fx faster than real time)\n", mean / seconds, seconds / mean);
  std::printf("model time per run: %.1f ms (%.1f%%); pipeline's own time: %.2f ms per run (%.3f ms per chunk)\n",
              1000 * models_, 100 * models_ / mean, 1000 * (mean - models_), 1000 * (mean - models_) / chunksPerRun);
  return 0;
}
