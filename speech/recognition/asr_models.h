// AsrModels: the recogniser's loaded model set (preprocessor, encoder, prediction network
// "decoder", joint network) with its token vocabulary, for one model version. Static operations
// locate the set in the per-user cache ("Library/Application Support/Auralith/Models/<folder>"
// under the home folder), tell whether it is complete, download it from the model hub and load it.
//
// Folder rule: an operation given a folder looks in that folder's parent under the version's
// repository folder name (the given folder's last component is replaced).
// Threading: static operations hold no lock; serialise calls on one folder.
// Errors: AsrModelsError; the loader's errors (DownloadUtils) as they come.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/core/error.h"
#include "platform/ml/model.h"
#include "speech/foundation/asr/ane_optimizer.h"
#include "speech/foundation/asr/asr_types.h"
#include "speech/recognition/token_text.h"

namespace auralith {

class AsrModelsError : public platform::Error {
 public:
  using Kind = platform::AsrModelsErrorCode;
  static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location) {
    return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + location.string()};
  }
  static AsrModelsError downloadFailed(const std::string& m) {
    return {Kind::downloadFailed, "Failed to download ASR models: " + m};
  }
  static AsrModelsError loadingFailed(const std::string& m) {
    return {Kind::loadingFailed, "Failed to load ASR models: " + m};
  }
  static AsrModelsError modelCompilationFailed(const std::string& m) {
    return {Kind::modelCompilationFailed,
            "Failed to compile ASR models: " + m + ". Try deleting the models and re-downloading."};
  }
  Kind kind() const { return static_cast<Kind>(code()); }

 private:
  AsrModelsError(Kind kind, const std::string& text) : platform::Error(kind, text) {}
};

struct AsrModels {
  std::shared_ptr<platform::Model> encoder, preprocessor, decoder, joint;
  platform::Model::Configuration configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  static std::string folderName(AsrModelVersion version);
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version = AsrModelVersion::v3);
  static platform::Model::Configuration defaultConfiguration();
  // CPU only when the environment has "CI"; the model type does not matter.
  static platform::Model::Configuration optimizedConfiguration(ANEOptimizer::ModelType type, bool enableFP16);
  static const std::set<std::string>& requiredModelNames();

  static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version);
  static bool modelsExist(const std::filesystem::path& at);  // version inferred from the path, else v3
  static std::optional<AsrModelVersion> inferredVersion(const std::filesystem::path& folder);

  static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool force,
                                        AsrModelVersion version);
  static AsrModels load(const std::filesystem::path& from,
                        const std::optional<platform::Model::Configuration>& configuration, AsrModelVersion version);
  static AsrModels loadFromCache(const std::optional<platform::Model::Configuration>& configuration,
                                 AsrModelVersion version);
  static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                   const std::optional<platform::Model::Configuration>& configuration,
                                   AsrModelVersion version);
  // Opens each model of the default folder once on the CPU; false (logged) on the first failure.
  static bool isModelValid(AsrModelVersion version);
  // The vocabulary of a set folder (reading rules: an object of strings keyed by decimal ids).
  static Vocabulary loadVocabulary(const std::filesystem::path& setFolder);
  // The set folder for a given folder.
  static std::filesystem::path setFolder(const std::filesystem::path& given, AsrModelVersion version);
};

}  // namespace auralith
