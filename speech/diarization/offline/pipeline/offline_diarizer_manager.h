// The speech package's entry to offline (whole-recording) speaker diarization: holds one
// configuration and, once prepared, the loaded models, and runs segmentation and embedding
// extraction side by side (joined by a stream of chunks), then agglomerative clustering, VBx,
// centroid assignment and segment reconstruction.
//
//   OfflineDiarizerManager manager(config);
//   manager.prepareModels();
//   DiarizationResult result = manager.process(ArrayAudioSampleSource(samples), 0);
//
// Threading: process() runs on the caller's thread and starts two worker threads that both end
// before it returns; the source must allow reads from both. Do not prepare or initialize one
// manager while it diarizes.
// Errors: OfflineDiarizationError (invalid configuration, modelNotLoaded, noSpeechDetected, the
// stages' processingFailed), the loaders', the models' and the source's errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarization/diarizer_types.h"
#include "speech/diarization/offline/core/offline_diarizer_config.h"
#include "speech/diarization/offline/core/offline_types.h"
#include "speech/diarization/offline/models/offline_diarizer_models.h"
#include "speech/foundation/audio/sample_sources.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

class OfflineDiarizerManager {
 public:
  explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

  const OfflineDiarizerConfig& config() const { return config_; }
  const std::optional<OfflineDiarizerModels>& models() const { return models_; }

  // Stores loaded models (no prewarm).
  void initialize(OfflineDiarizerModels models);
  // Loads the models from `directory` (default: the package's model folder) unless they are held
  // and `forceRedownload` is false; a failed load purges the repository folder and tries once
  // more. The configuration argument is accepted and ignored. Prewarms the models after loading.
  void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const std::optional<platform::Model::Configuration>& configuration = std::nullopt,
                     bool forceRedownload = false);

  DiarizationResult process(const StreamingAudioSampleSource& audioSource, double audioLoadingSeconds);
  DiarizationResult process(const std::vector<float>& audio);
  // A media file, converted to a temporary file of samples first (deleted afterwards).
  DiarizationResult process(const std::filesystem::path& mediaFile);

 private:
  void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
  void purgeDiarizerRepo(const std::filesystem::path& directory) const;
  void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int64_t>& assignments,
                        const std::string& path) const;

  AppLogger logger_{"OfflineDiarizer"};
  OfflineDiarizerConfig config_;
  std::optional<OfflineDiarizerModels> models_;
};

}  // namespace auralith
