// DiarizerModels: the streaming diarizer's two models, the segmentation model
// "pyannote_segmentation.mlmodelc" and the embedding model "wespeaker_v2.mlmodelc" (each a folder
// holding "model.onnx"), found in the repository folder "speaker-diarization-coreml" of the speech
// package's model cache and fetched from the model hub when missing.
//
// The cache folder is "Library/Application Support/Auralith/Models/speaker-diarization-coreml" in
// the home folder. Loading always works in the parent of the directory it is handed, in that
// parent's "speaker-diarization-coreml", whatever the directory's own name is.
//
// Threading: every call runs on the caller's thread and keeps no state; loaded models may be used
// from one thread at a time by the diarizer (and are safe to share read-only).
// Errors: the loader's errors (after one purge and retry, see DownloadUtils), the runtime's load
// errors for named paths, DiarizerError::modelDownloadFailed when a model is not returned.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/model.h"

namespace auralith {

struct DiarizerModels {
  std::shared_ptr<const platform::Model> segmentationModel;
  std::shared_ptr<const platform::Model> embeddingModel;
  double compilationDuration = 0;  // seconds, the whole load call (a download included)

  static const std::set<std::string>& requiredModelNames();
  static std::filesystem::path defaultModelsDirectory();
  // Low-precision GPU accumulation allowed; all compute units, or CPU and Neural Engine when the
  // environment has `CI`.
  static platform::Model::Configuration defaultConfiguration();

  // Fetches what is missing, then loads; only the configuration's compute units reach the loader.
  static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                 const std::optional<platform::Model::Configuration>& configuration = std::nullopt);
  static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                             const std::optional<platform::Model::Configuration>& configuration = std::nullopt) {
    return download(from, configuration);
  }
  static DiarizerModels downloadIfNeeded(
      const std::optional<std::filesystem::path>& to = std::nullopt,
      const std::optional<platform::Model::Configuration>& configuration = std::nullopt) {
    return download(to, configuration);
  }
  // Loads the two model folders (or files) as named, without cache, download or retry.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             const std::optional<platform::Model::Configuration>& configuration = std::nullopt);
};

}  // namespace auralith
