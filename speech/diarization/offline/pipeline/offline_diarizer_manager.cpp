#include "speech/diarization/offline/pipeline/offline_diarizer_manager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>

#include "platform/core/data/json.h"
#include "speech/diarization/offline/core/stage_timing.h"
#include "speech/diarization/offline/clustering/ahc_clustering.h"
#include "speech/diarization/offline/clustering/centroids.h"
#include "speech/diarization/offline/clustering/vbx_clustering.h"
#include "speech/diarization/offline/core/cancellation.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/embedding/offline_embedding_extractor.h"
#include "speech/diarization/offline/embedding/plda_transform.h"
#include "speech/diarization/offline/pipeline/segmentation_chunk_stream.h"
#include "speech/diarization/offline/reconstruction/offline_reconstruction.h"
#include "speech/diarization/offline/segmentation/offline_segmentation_processor.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/foundation/models/repo.h"

namespace auralith {

namespace {}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config) : config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerRepo(const std::filesystem::path& directory) const {
  const auto repo = directory / RepoInfo::folderName(Repo::diarizer);
  if (std::filesystem::exists(repo)) std::filesystem::remove_all(repo);
}

void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<platform::Model::Configuration>&, bool forceRedownload) {
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  const auto base = (directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
  if (forceRedownload) {
    try {
      purgeDiarizerRepo(base);
    } catch (const std::exception& e) {
      logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + e.what());
    }
  }
  std::optional<std::string> damage;
  try {
    initialize(OfflineDiarizerModels::load(base));
    prewarmModelsIfNeeded(*models_);
    logger_.info("Offline diarizer models loaded from " + base.string());
    return;
  } catch (const std::exception& e) {
    if (DownloadUtils::isDamage(e)) damage = e.what();
    logger_.error(std::string("Initial offline diarizer model load failed: ") + e.what());
  }
  logger_.info("Attempting fallback download and compilation");
  try {
    purgeDiarizerRepo(base);
  } catch (const std::exception& e) {
    logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + e.what());
  }
  try {
    auto models = OfflineDiarizerModels::load(base);
    initialize(std::move(models));
  } catch (const std::exception& e) {
    logger_.error(std::string("Fallback offline diarizer model load failed: ") + e.what());
    DownloadUtils::rethrowRetryFailure(damage);
  }
  prewarmModelsIfNeeded(*models_);
  logger_.info("Fallback download + compile completed in " + fixedDecimals(models_->compilationDuration, 2) + "s at " +
               base.string());
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
  const int64_t n = config_.samplesPerWindow();
  auto start = StageClock::now();
  try {
    auto array = platform::MultiArray::make({1, 1, n}, platform::MLDataType::Float32);
    models.segmentationModel->prediction(platform::DictionaryFeatureProvider({{"audio", array}}));
    logger_.debug("Segmentation model prewarmed in " + fixedDecimals(secondsSince(start), 2) + "s");
  } catch (const std::exception& e) {
    logger_.debug(std::string("Segmentation prewarm skipped: ") + e.what());
  }
  start = StageClock::now();
  try {
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                        PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    SegmentationOutput dummy;
    dummy.logProbs = {{{0.0f}}};
    dummy.speakerWeights = {{{1.0f}}};
    dummy.numChunks = 1, dummy.numFrames = 1, dummy.numSpeakers = 1;
    dummy.chunkOffsets = {0};
    dummy.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    extractor.extractEmbeddings(std::vector<float>(n, 0.0f), dummy);
    logger_.debug("Embedding stack prewarmed in " + fixedDecimals(secondsSince(start), 2) + "s");
  } catch (const std::exception& e) {
    logger_.debug(std::string("Embedding prewarm skipped: ") + e.what());
  }
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio) {
  return process(ArrayAudioSampleSource(audio), 0);
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& mediaFile) {
  auto made =
      StreamingAudioSourceFactory().makeDiskBackedSource(mediaFile, static_cast<int>(config_.segmentation.sampleRate));
  try {
    auto result = process(made.source, made.loadDuration);
    made.source.cleanup();
    return result;
  } catch (...) {
    made.source.cleanup();
    throw;
  }
}

DiarizationResult OfflineDiarizerManager::process(const StreamingAudioSampleSource& source,
                                                  double audioLoadingSeconds) {
  config_.validate();
  if (!models_) prepareModels();
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const OfflineDiarizerModels& models = *models_;
  const OfflineDiarizerConfig config = config_;

  const auto start = StageClock::now();
  SegmentationChunkStream stream;
  const CancellationFlag cancelled = makeCancellationFlag();

  auto segmentationWorker = std::async(std::launch::async, [&] {
    OfflineSegmentationProcessor processor;
    const auto workerStart = StageClock::now();
    try {
      auto output = processor.process(
          source, *models.segmentationModel, config,
          [&](const SegmentationChunk& chunk) {
            return stream.yield(chunk) ? SegmentationChunkContinuation::proceed : SegmentationChunkContinuation::stop;
          },
          cancelled);
      stream.finish();
      return std::make_pair(std::move(output), secondsSince(workerStart));
    } catch (...) {
      stream.finish(std::current_exception());
      throw;
    }
  });
  auto embeddingWorker = std::async(std::launch::async, [&] {
    try {
      OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                          PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
      const auto workerStart = StageClock::now();
      auto embeddings = extractor.extractEmbeddings(source, stream, cancelled);
      return std::make_pair(std::move(embeddings), secondsSince(workerStart));
    } catch (...) {
      stream.terminate();  // nobody reads the stream any more: segmentation stops handing chunks
      throw;
    }
  });

  std::pair<SegmentationOutput, double> segmentation;
  std::pair<std::vector<TimedEmbedding>, double> extraction;
  std::exception_ptr failure;
  try {
    segmentation = segmentationWorker.get();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    extraction = embeddingWorker.get();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) {
    cancelled->store(true);
    stream.finish(failure);
    std::rethrow_exception(failure);
  }
  const SegmentationOutput& seg = segmentation.first;
  const std::vector<TimedEmbedding>& timed = extraction.first;
  logger_.debug("Segmentation completed in " + platform::shortestDecimal(segmentation.second) + "s (async)");
  logger_.debug("Embedding extraction produced " + std::to_string(timed.size()) + " vectors in " +
                platform::shortestDecimal(extraction.second) + "s (async)");

  PLDATransform vbxPlda(models.pldaRhoModel, models.pldaPsi);
  if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

  Rows features, pldaFeatures;
  features.reserve(timed.size());
  pldaFeatures.reserve(timed.size());
  for (const auto& e : timed) {
    features.emplace_back(e.embedding256.begin(), e.embedding256.end());
    pldaFeatures.push_back(e.rho128);
  }

  const auto clusteringStart = StageClock::now();
  const auto training = selectTrainingEmbeddings(timed);
  Rows trainingFeatures, trainingPlda;
  for (auto i : training) trainingFeatures.push_back(features[i]), trainingPlda.push_back(pldaFeatures[i]);
  logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                " embeddings (NaN filtered)");

  std::vector<int64_t> initialClusters;
  if (trainingFeatures.size() >= 2)
    initialClusters = AHCClustering().cluster(trainingFeatures, config.clustering.threshold);
  else if (trainingFeatures.size() == 1) initialClusters = {0};
  VBxOutput vbx;
  if (!trainingPlda.empty() && !initialClusters.empty())
    vbx = VBxClustering(config, vbxPlda.psi()).refine(trainingPlda, initialClusters);

  Rows centroids = computeCentroids(trainingFeatures, vbx, initialClusters).centroids;
  if (centroids.empty()) centroids = computeFallbackCentroids(features);
  const auto assignments = assignEmbeddings(features, centroids);
  const auto chunkAssignments = buildChunkAssignments(seg, timed, assignments, static_cast<int64_t>(centroids.size()));
  const double clusteringSeconds = secondsSince(clusteringStart);
  if (!assignments.empty()) {
    std::map<int64_t, int64_t> histogram;
    for (auto a : assignments) ++histogram[a];
    std::string text;
    for (auto [k, n] : histogram) text += (text.empty() ? "" : ", ") + std::to_string(k) + ": " + std::to_string(n);
    logger_.debug("Clustering completed in " + platform::shortestDecimal(clusteringSeconds) + "s with " +
                  std::to_string(centroids.size()) + " centroids (assignment histogram: [" + text + "])");
  } else {
    logger_.debug("Clustering completed in " + platform::shortestDecimal(clusteringSeconds) + "s with no assignments");
  }

  OfflineReconstruction reconstruction(config);
  const double audioEnd =
      static_cast<double>(source.sampleCount()) / static_cast<double>(config.segmentation.sampleRate);
  auto segments = reconstruction.buildSegments(seg, chunkAssignments, centroids, audioEnd);
  auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
  if (config.exportSettings.embeddingsPath) exportEmbeddings(timed, assignments, *config.exportSettings.embeddingsPath);

  const double total = secondsSince(start);
  const double post = std::max(0.0, total - segmentation.second - extraction.second - clusteringSeconds);
  return DiarizationResult{std::move(segments), std::move(database),
                           PipelineTimings(models.compilationDuration, audioLoadingSeconds, segmentation.second,
                                           extraction.second, clusteringSeconds, post)};
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<int64_t>& assignments, const std::string& path) const {
  platform::Json records = platform::Json::array();
  for (size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    records.push_back({{"chunkIndex", e.chunkIndex},
                       {"speakerIndex", e.speakerIndex},
                       {"startFrame", e.startFrame},
                       {"endFrame", e.endFrame},
                       {"startTime", e.startTime},
                       {"endTime", e.endTime},
                       {"embedding256", e.embedding256},
                       {"rho128", e.rho128},
                       {"cluster", i < assignments.size() ? assignments[i] : -1}});
  }
  const std::string bytes = platform::encodeCompact(records);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw platform::Error::fromErrno(errno, "Cannot write " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw platform::Error::fromErrno(errno, "Cannot write " + path);
  logger_.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace auralith
