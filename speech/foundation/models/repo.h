// The model hub repositories the speech package uses (`Repo`) and the bundle and side-file names
// inside them (`ModelNames`). A bundle name without ".mlmodelc" is the model's base name; the
// name with it is a bundle folder (holding "model.onnx") in the repository and in the cache.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>

namespace auralith {

enum class Repo { vad, parakeet, parakeetV2, diarizer, kokoro };

namespace RepoInfo {
inline constexpr std::array<Repo, 5> allCases = {Repo::vad, Repo::parakeet, Repo::parakeetV2, Repo::diarizer,
                                                 Repo::kokoro};
std::string rawValue(Repo repo);    // "Sondera/" + name
std::string name(Repo repo);        // the repository's name on the hub
std::string folderName(Repo repo);  // the repository's folder in the cache
std::string remotePath(Repo repo);  // equals rawValue
std::optional<Repo> fromRawValue(const std::string& rawValue);
}  // namespace RepoInfo

namespace ModelNames {

namespace ASR {
inline const std::string preprocessor = "Preprocessor";
inline const std::string encoder = "Encoder";
inline const std::string decoder = "Decoder";
inline const std::string joint = "JointDecision";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoderFile = "Encoder.mlmodelc";
inline const std::string decoderFile = "Decoder.mlmodelc";
inline const std::string jointFile = "JointDecision.mlmodelc";
inline const std::string vocabularyFile = "parakeet_vocab.json";
const std::set<std::string>& requiredModels();
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace Diarizer {
inline const std::string segmentation = "pyannote_segmentation";
inline const std::string embedding = "wespeaker_v2";
inline const std::string segmentationFile = "pyannote_segmentation.mlmodelc";
inline const std::string embeddingFile = "wespeaker_v2.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline const std::string segmentation = "Segmentation";
inline const std::string fbank = "FBank";
inline const std::string embedding = "Embedding";
inline const std::string pldaRho = "PldaRho";
inline const std::string segmentationFile = "Segmentation.mlmodelc";
inline const std::string fbankFile = "FBank.mlmodelc";
inline const std::string embeddingFile = "Embedding.mlmodelc";
inline const std::string pldaRhoFile = "PldaRho.mlmodelc";
inline const std::string& segmentationPath = segmentationFile;
inline const std::string& fbankPath = fbankFile;
inline const std::string& embeddingPath = embeddingFile;
inline const std::string& pldaRhoPath = pldaRhoFile;
const std::set<std::string>& requiredModels();
}  // namespace OfflineDiarizer

namespace VAD {
inline const std::string sileroVad = "silero-vad-unified-256ms-v6.0.0";
inline const std::string sileroVadFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace VAD

namespace TTS {
enum class Variant { fiveSecond, fifteenSecond };
inline constexpr std::array<Variant, 2> allVariants = {Variant::fiveSecond, Variant::fifteenSecond};
int maxDurationSeconds(Variant v);
std::string bundle(Variant v);
inline std::string fileName(Variant v) { return bundle(v); }
inline constexpr Variant defaultVariant = Variant::fifteenSecond;
inline const std::string defaultBundle = "kokoro_21_15s.mlmodelc";
std::set<std::string> requiredModels();  // built anew on every call
}  // namespace TTS

// The bundles a repository needs; `variant` matters only for the diarizer ("offline" exactly).
std::set<std::string> getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

// The file inside a bundle folder that makes it loadable.
inline const std::string bundleModelFile = "model.onnx";

}  // namespace ModelNames

}  // namespace auralith
