#include "speech/recognition/asr_models.h"

#include <cstdlib>

#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "speech/foundation/models/download_utils.h"

namespace auralith {

namespace fs = std::filesystem;
using platform::ComputeUnits;

namespace {

const AppLogger& logger() {
  static const AppLogger l("AsrModels");
  return l;
}

Repo repoOf(AsrModelVersion v) { return v == AsrModelVersion::v2 ? Repo::parakeetV2 : Repo::parakeet; }

std::shared_ptr<platform::Model> loadOne(AsrModelVersion version, const std::string& file, const fs::path& root,
                                         ComputeUnits units) {
  auto models = DownloadUtils::loadModels(repoOf(version), {file}, root, units);
  auto it = models.find(file);
  return it == models.end() ? nullptr : it->second;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string AsrModels::folderName(AsrModelVersion v) { return RepoInfo::folderName(repoOf(v)); }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return platform::homeDirectory() / "Library" / "Application Support" / "Auralith" / "Models" / folderName(version);
}

platform::Model::Configuration AsrModels::defaultConfiguration() {
  platform::Model::Configuration c;
  c.allowLowPrecisionAccumulationOnGPU = true;
  c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  return c;
}

platform::Model::Configuration AsrModels::optimizedConfiguration(ANEOptimizer::ModelType, bool enableFP16) {
  platform::Model::Configuration c;
  c.allowLowPrecisionAccumulationOnGPU = enableFP16;
  c.computeUnits = std::getenv("CI") ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
  return c;
}

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

fs::path AsrModels::setFolder(const fs::path& given, AsrModelVersion version) {
  fs::path g = given;
  if (!g.has_filename()) g = g.parent_path();  // a trailing slash
  return g.parent_path() / folderName(version);
}

bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version) {
  const fs::path folder = setFolder(at, version);
  for (const auto& name : requiredModelNames())
    if (!fs::exists(folder / name)) return false;
  return fs::exists(folder / ModelNames::ASR::vocabularyFile);
}

std::optional<AsrModelVersion> AsrModels::inferredVersion(const fs::path& folder) {
  const std::string path = lower(folder.string());
  if (path.find(lower(folderName(AsrModelVersion::v2))) != std::string::npos) return AsrModelVersion::v2;
  if (path.find(lower(folderName(AsrModelVersion::v3))) != std::string::npos) return AsrModelVersion::v3;
  return std::nullopt;
}

bool AsrModels::modelsExist(const fs::path& at) {
  return modelsExist(at, inferredVersion(at).value_or(AsrModelVersion::v3));
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version) {
  const fs::path target = to.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + target.string());
  if (force) {
    if (fs::exists(fs::symlink_status(target))) fs::remove_all(target);
  } else if (modelsExist(target, version)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }
  const fs::path root = setFolder(target, version).parent_path();
  const std::pair<const std::string*, ComputeUnits> specs[] = {
      {&ModelNames::ASR::preprocessorFile, ComputeUnits::cpuOnly},
      {&ModelNames::ASR::encoderFile, ComputeUnits::cpuAndNeuralEngine},
      {&ModelNames::ASR::decoderFile, ComputeUnits::cpuAndNeuralEngine},
      {&ModelNames::ASR::jointFile, ComputeUnits::cpuAndNeuralEngine}};
  for (const auto& [file, units] : specs) loadOne(version, *file, root, units);
  logger().info("Successfully downloaded ASR models");
  return target;
}

AsrModels AsrModels::load(const fs::path& from, const std::optional<platform::Model::Configuration>& configuration,
                          AsrModelVersion version) {
  logger().info("Loading ASR models from: " + from.string());
  const auto config = configuration.value_or(defaultConfiguration());
  const fs::path folder = setFolder(from, version);
  const fs::path root = folder.parent_path();
  AsrModels set;
  set.preprocessor = loadOne(version, ModelNames::ASR::preprocessorFile, root, ComputeUnits::cpuOnly);
  if (set.preprocessor)
    logger().info("Loaded " + ModelNames::ASR::preprocessorFile +
                  " with compute units: " + toString(ComputeUnits::cpuOnly));
  set.encoder = loadOne(version, ModelNames::ASR::encoderFile, root, config.computeUnits);
  if (set.encoder)
    logger().info("Loaded " + ModelNames::ASR::encoderFile + " with compute units: " + toString(config.computeUnits));
  if (!set.preprocessor || !set.encoder)
    throw AsrModelsError::loadingFailed("Failed to load preprocessor or encoder model");
  auto pair = DownloadUtils::loadModels(repoOf(version), {ModelNames::ASR::decoderFile, ModelNames::ASR::jointFile},
                                        root, config.computeUnits);
  set.decoder = pair.count(ModelNames::ASR::decoderFile) ? pair[ModelNames::ASR::decoderFile] : nullptr;
  set.joint = pair.count(ModelNames::ASR::jointFile) ? pair[ModelNames::ASR::jointFile] : nullptr;
  if (!set.decoder || !set.joint) throw AsrModelsError::loadingFailed("Failed to load decoder or joint model");
  set.vocabulary = loadVocabulary(folder);
  set.configuration = config;
  set.version = version;
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return set;
}

AsrModels AsrModels::loadFromCache(const std::optional<platform::Model::Configuration>& configuration,
                                   AsrModelVersion version) {
  return load(defaultCacheDirectory(version), configuration, version);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<platform::Model::Configuration>& configuration,
                                     AsrModelVersion version) {
  return load(download(to, false, version), configuration, version);
}

bool AsrModels::isModelValid(AsrModelVersion version) {
  const fs::path folder = defaultCacheDirectory(version);
  if (!modelsExist(folder, version)) {
    logger().info("Model validation failed: model files not found");
    return false;
  }
  platform::Model::Configuration cpu;
  cpu.computeUnits = ComputeUnits::cpuOnly;
  const std::pair<const char*, const std::string*> labels[] = {{"Preprocessor", &ModelNames::ASR::preprocessorFile},
                                                               {"Encoder", &ModelNames::ASR::encoderFile},
                                                               {"Decoder", &ModelNames::ASR::decoderFile},
                                                               {"Joint", &ModelNames::ASR::jointFile}};
  for (const auto& [label, file] : labels) {
    try {
      platform::Model::load(setFolder(folder, version) / *file / ModelNames::bundleModelFile, cpu);
    } catch (const std::exception& e) {
      logger().error(std::string("Model validation failed: ") + label + " - " + e.what());
      return false;
    }
  }
  return true;
}

Vocabulary AsrModels::loadVocabulary(const fs::path& folder) {
  const fs::path file = folder / ModelNames::ASR::vocabularyFile;
  if (!fs::exists(fs::symlink_status(file))) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(ModelNames::ASR::vocabularyFile, file);
  }
  std::string error;
  const std::optional<platform::Json> parsed = platform::readJsonFile(file, &error);
  if (!parsed) {
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error);
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
  const platform::Json& json = *parsed;
  Vocabulary vocabulary;
  if (json.is_object()) {
    bool allStrings = true;
    for (const auto& [key, value] : json.items()) allStrings = allStrings && value.is_string();
    if (allStrings) {
      for (const auto& [key, value] : json.items()) {
        size_t used = 0;
        try {
          const long long id = std::stoll(key, &used, 10);
          if (used == key.size() && !key.empty() && !std::isspace(static_cast<unsigned char>(key[0])))
            vocabulary[static_cast<int>(id)] = value.get<std::string>();
        } catch (const std::exception&) {
        }
      }
    }
  }
  logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
  return vocabulary;
}

}  // namespace auralith
