#include "speech/foundation/models/repo.h"

namespace auralith {

namespace RepoInfo {

std::string name(Repo repo) {
  switch (repo) {
    case Repo::vad: return "silero-vad-coreml";
    case Repo::parakeet: return "parakeet-tdt-0.6b-v3-coreml";
    case Repo::parakeetV2: return "parakeet-tdt-0.6b-v2-coreml";
    case Repo::diarizer: return "speaker-diarization-coreml";
    case Repo::kokoro: return "kokoro-82m-coreml";
  }
  return {};
}

std::string remotePath(Repo repo) { return "Sondera/" + name(repo); }
std::string rawValue(Repo repo) { return remotePath(repo); }
std::string folderName(Repo repo) { return repo == Repo::kokoro ? "kokoro" : name(repo); }

std::optional<Repo> fromRawValue(const std::string& raw) {
  for (Repo r : allCases)
    if (rawValue(r) == raw) return r;
  return std::nullopt;
}

}  // namespace RepoInfo

namespace ModelNames {

const std::set<std::string>& ASR::requiredModels() {
  static const std::set<std::string> s = {preprocessorFile, encoderFile, decoderFile, jointFile};
  return s;
}
std::string ASR::vocabulary(Repo) { return vocabularyFile; }

const std::set<std::string>& Diarizer::requiredModels() {
  static const std::set<std::string> s = {segmentationFile, embeddingFile};
  return s;
}

const std::set<std::string>& OfflineDiarizer::requiredModels() {
  static const std::set<std::string> s = {segmentationFile, fbankFile, embeddingFile, pldaRhoFile};
  return s;
}

const std::set<std::string>& VAD::requiredModels() {
  static const std::set<std::string> s = {sileroVadFile};
  return s;
}

int TTS::maxDurationSeconds(Variant v) { return v == Variant::fiveSecond ? 5 : 15; }
std::string TTS::bundle(Variant v) {
  return v == Variant::fiveSecond ? "kokoro_21_5s.mlmodelc" : "kokoro_21_15s.mlmodelc";
}
std::set<std::string> TTS::requiredModels() { return {bundle(Variant::fiveSecond), bundle(Variant::fifteenSecond)}; }

std::set<std::string> getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  switch (repo) {
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeet:
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::diarizer:
      return variant && *variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return TTS::requiredModels();
  }
  return {};
}

}  // namespace ModelNames

}  // namespace auralith
