#include "speech/diarization/offline/models/offline_diarizer_models.h"

#include <chrono>
#include <cstdio>

#include "platform/core/files/files.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/models/plda_parameters.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/models/download_utils.h"

namespace auralith {

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
  return platform::homeDirectory() / "Library" / "Application Support" / "Auralith" / "Models";
}

std::filesystem::path OfflineDiarizerModels::repositoryFolder(const std::filesystem::path& directory) {
  return directory / RepoInfo::folderName(Repo::diarizer);
}

std::vector<std::string> OfflineDiarizerModels::missingFiles(const std::filesystem::path& directory) {
  namespace names = ModelNames::OfflineDiarizer;
  std::vector<std::string> missing;
  std::error_code ec;
  for (const std::string& bundle :
       {names::segmentationFile, names::fbankFile, names::embeddingFile, names::pldaRhoFile})
    if (!std::filesystem::is_regular_file(repositoryFolder(directory) / bundle / ModelNames::bundleModelFile, ec))
      missing.push_back(bundle);
  bool plda = false;
  for (const auto& place : {directory, repositoryFolder(directory), directory / "speaker-diarization-offline"})
    plda = plda || std::filesystem::is_regular_file(place / "plda-parameters.json", ec);
  if (!plda) missing.push_back("plda-parameters.json");
  return missing;
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                                  const std::optional<platform::Model::Configuration>&) {
  static const AppLogger logger("OfflineDiarizerModels");
  const auto directory = from ? *from : defaultModelsDirectory();
  logger.info("Loading offline diarization models from " + directory.string());
  const auto start = std::chrono::steady_clock::now();
  namespace names = ModelNames::OfflineDiarizer;

  auto main =
      DownloadUtils::loadModels(Repo::diarizer, {names::segmentationFile, names::embeddingFile, names::pldaRhoFile},
                                directory, platform::ComputeUnits::all, std::string("offline"));
  auto take = [](DownloadUtils::Models& models, const std::string& file, const char* name) {
    auto it = models.find(file);
    if (it == models.end() || !it->second) throw OfflineDiarizationError::modelNotLoaded(name);
    return std::shared_ptr<const platform::Model>(it->second);
  };
  OfflineDiarizerModels out;
  out.segmentationModel = take(main, names::segmentationFile, "Segmentation");
  out.embeddingModel = take(main, names::embeddingFile, "Embedding");
  out.pldaRhoModel = take(main, names::pldaRhoFile, "PldaRho");
  auto fbank = DownloadUtils::loadModels(Repo::diarizer, {names::fbankFile}, directory, platform::ComputeUnits::cpuOnly,
                                         std::string("offline"));
  out.fbankModel = take(fbank, names::fbankFile, "FBank");
  out.pldaPsi = loadPLDAPsi(directory);
  out.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", out.compilationDuration);
  logger.info(std::string("Offline diarization models ready (compile: ") + seconds +
              "s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)");
  return out;
}

}  // namespace auralith
