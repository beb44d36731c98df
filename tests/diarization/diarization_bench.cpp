// Benchmark (not a test): the offline diarizer on the generated models, on 1 and 2 runtime
// threads. Prints segmentation and embedding time per minute of audio and the whole pipeline's
// real-time factor for 10 minutes of two alternating voices, with model time shown apart from
// the pipeline's own.
//
// Usage: diarization-bench   (ORVANTA_SOURCE_DIR must name the source tree for the model generator)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "speech/diarization/offline/embedding/offline_embedding_extractor.h"
#include "speech/diarization/offline/models/plda_parameters.h"
#include "speech/diarization/offline/pipeline/offline_diarizer_manager.h"
#include "speech/diarization/offline/segmentation/offline_segmentation_processor.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace auralith;
using Clock = std::chrono::steady_clock;

using diarizer_testing::TimedModel;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Voices A and B taking turns every 15 s.
std::vector<float> alternating(double seconds) {
  std::vector<float> out;
  for (int turn = 0; static_cast<double>(out.size()) < seconds * 16000; ++turn) {
    auto part = diarizer_testing::voice(turn % 2 ? 'B' : 'A', 15);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(static_cast<size_t>(seconds * 16000));
  return out;
}

}  // namespace

int main() {
  testing_support::TempDir dir("diarize-bench");
  if (!diarizer_testing::makeModels(dir.path())) {
    std::fprintf(stderr, "cannot generate the models (set ORVANTA_SOURCE_DIR)\n");
    return 1;
  }
  const auto repo = diarizer_testing::repositoryFolder(dir.path());
  const auto minute = alternating(60);
  const auto tenMinutes = alternating(600);
  for (int threads : {1, 2}) {
    platform::Model::Configuration configuration;
    configuration.intraOpThreads = threads;
    auto modelSeconds = std::make_shared<std::atomic<double>>(0);
    auto load = [&](const char* bundle) -> std::shared_ptr<const platform::Model> {
      return std::make_shared<TimedModel>(platform::Model::load(repo / bundle / "model.onnx", configuration),
                                          modelSeconds);
    };
    OfflineDiarizerModels models;
    models.segmentationModel = load("Segmentation.mlmodelc");
    models.fbankModel = load("FBank.mlmodelc");
    models.embeddingModel = load("Embedding.mlmodelc");
    models.pldaRhoModel = load("PldaRho.mlmodelc");
    models.pldaPsi = loadPLDAPsi(repo);
    const auto config = OfflineDiarizerConfig::defaultConfig();

    // Stages on one minute.
    modelSeconds->store(0);
    auto start = Clock::now();
    OfflineSegmentationProcessor processor;
    auto segmentation = processor.process(ArrayAudioSampleSource(minute), *models.segmentationModel, config);
    const double segmentationWall = since(start), segmentationModel = modelSeconds->exchange(0);
    start = Clock::now();
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                        PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
    auto embeddings = extractor.extractEmbeddings(minute, segmentation);
    const double embeddingWall = since(start), embeddingModel = modelSeconds->exchange(0);
    std::printf(
        "threads=%d per minute of audio: segmentation %.3f s (model %.3f s, own %.3f s), "
        "embedding %.3f s (model %.3f s, own %.3f s), %zu embeddings\n",
        threads, segmentationWall, segmentationModel, segmentationWall - segmentationModel, embeddingWall,
        embeddingModel, embeddingWall - embeddingModel, embeddings.size());

    // The whole pipeline on ten minutes.
    OfflineDiarizerManager manager(config);
    manager.initialize(models);
    modelSeconds->store(0);
    start = Clock::now();
    auto result = manager.process(tenMinutes);
    const double wall = since(start), model = modelSeconds->load();
    std::printf(
        "threads=%d pipeline on 600 s: %.3f s wall, RTF %.4f; model time %.3f s (summed over both "
        "workers), pipeline's own %.3f s (of it clustering %.3f s); %zu segments\n",
        threads, wall, wall / 600, model, wall - model, result.timings->speakerClusteringSeconds,
        result.segments.size());
  }
  return 0;
}
