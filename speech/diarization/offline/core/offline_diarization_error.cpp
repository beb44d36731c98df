#include "speech/diarization/offline/core/offline_diarization_error.h"

namespace auralith {

namespace {

std::string describe(OfflineDiarizationError::Case which, const std::string& m) {
  using C = OfflineDiarizationError::Case;
  switch (which) {
    case C::modelNotLoaded: return "Model not loaded: " + m;
    case C::invalidConfiguration: return "Invalid configuration: " + m;
    case C::invalidBatchSize: return "Invalid batch size: " + m;
    case C::processingFailed: return "Processing failed: " + m;
    case C::exportFailed: return "Failed to export data: " + m;
    case C::noSpeechDetected: return "No speech detected in audio";
  }
  return {};
}

}  // namespace

OfflineDiarizationError::OfflineDiarizationError(Case which, std::string message)
    : platform::Error(which, describe(which, message)), which_(which), detail_(std::move(message)) {}

}  // namespace auralith
