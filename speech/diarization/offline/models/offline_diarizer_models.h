// The offline diarizer's four models and its PLDA psi vector, loaded from the speech package's
// model cache (downloaded from the model hub when a bundle is missing).
//
// Under the models directory (default: "Library/Application Support/Auralith/Models" in the home
// folder) the repository folder "speaker-diarization-coreml" holds the bundles
// "Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc" (each a
// folder with "model.onnx"); "plda-parameters.json" is read from the models directory itself,
// then from "speaker-diarization-coreml" and "speaker-diarization-offline" below it.
//
// Threading: load() runs on the caller's thread; loaded models may be shared read-only.
// Errors: the loader's errors unchanged; OfflineDiarizationError (modelNotLoaded naming a model
// the loader did not return; processingFailed for the PLDA parameter file).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/model.h"

namespace auralith {

struct OfflineDiarizerModels {
  std::shared_ptr<const platform::Model> segmentationModel;
  std::shared_ptr<const platform::Model> fbankModel;
  std::shared_ptr<const platform::Model> embeddingModel;
  std::shared_ptr<const platform::Model> pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;  // seconds the whole load took

  static std::filesystem::path defaultModelsDirectory();
  // The repository folder the bundles are looked for in, under a models directory.
  static std::filesystem::path repositoryFolder(const std::filesystem::path& directory);
  // What a load from `directory` still lacks: each bundle without its "model.onnx", then
  // "plda-parameters.json" when none of its places holds it.
  static std::vector<std::string> missingFiles(const std::filesystem::path& directory);
  // `configuration` is accepted and ignored: the compute units are fixed per model (all units
  // for segmentation, embedding and PLDA; the CPU alone for the filter bank).
  static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                    const std::optional<platform::Model::Configuration>& configuration = std::nullopt);
};

}  // namespace auralith
