#include "speech/diarization/streaming/models/diarizer_models.h"

#include <chrono>
#include <cstdlib>

#include "platform/core/files/files.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/memory/diarizer_error.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/foundation/models/repo.h"

namespace auralith {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A model folder holds "model.onnx"; a file path is taken as it is.
std::filesystem::path modelFile(const std::filesystem::path& path) {
  return std::filesystem::is_directory(path) ? path / ModelNames::bundleModelFile : path;
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
  return platform::homeDirectory() / "Library" / "Application Support" / "Auralith" / "Models" /
         RepoInfo::folderName(Repo::diarizer);
}

platform::Model::Configuration DiarizerModels::defaultConfiguration() {
  platform::Model::Configuration config;
  config.allowLowPrecisionAccumulationOnGPU = true;
  config.computeUnits = std::getenv("CI") ? platform::ComputeUnits::cpuAndNeuralEngine : platform::ComputeUnits::all;
  return config;
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<platform::Model::Configuration>& configuration) {
  const AppLogger logger("DiarizerModels");
  logger.info("Checking for diarizer models...");
  const auto start = std::chrono::steady_clock::now();
  const auto directory = to ? *to : defaultModelsDirectory();
  const auto config = configuration ? *configuration : defaultConfiguration();
  namespace names = ModelNames::Diarizer;
  // The loader purges the repository folder and tries once more when the first attempt fails.
  auto models = DownloadUtils::loadModels(Repo::diarizer, {names::segmentationFile, names::embeddingFile},
                                          directory.parent_path(), config.computeUnits);
  auto segmentation = models.find(names::segmentationFile);
  auto embedding = models.find(names::embeddingFile);
  if (segmentation == models.end() || !segmentation->second || embedding == models.end() || !embedding->second)
    throw DiarizerError::modelDownloadFailed();
  return {segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<platform::Model::Configuration>& configuration) {
  const AppLogger logger("DiarizerModels");
  logger.info("Loading predownloaded models");
  const auto config = configuration ? *configuration : defaultConfiguration();
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<const platform::Model> segmentation =
      platform::Model::load(modelFile(localSegmentationModel), config);
  std::shared_ptr<const platform::Model> embedding = platform::Model::load(modelFile(localEmbeddingModel), config);
  return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

}  // namespace auralith
