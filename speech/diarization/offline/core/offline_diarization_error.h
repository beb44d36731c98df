// The offline diarization pipeline's error. what() is the full description: a fixed prefix per
// case followed by the carried message ("Invalid configuration: sampleRate must be positive").
#pragma once

#include <string>

#include "platform/core/error.h"

namespace auralith {

class OfflineDiarizationError : public platform::Error {
 public:
  using Case = platform::OfflineDiarizationErrorCode;

  OfflineDiarizationError(Case which, std::string message);

  static OfflineDiarizationError modelNotLoaded(std::string m) { return {Case::modelNotLoaded, std::move(m)}; }
  static OfflineDiarizationError invalidConfiguration(std::string m) {
    return {Case::invalidConfiguration, std::move(m)};
  }
  static OfflineDiarizationError invalidBatchSize(std::string m) { return {Case::invalidBatchSize, std::move(m)}; }
  static OfflineDiarizationError processingFailed(std::string m) { return {Case::processingFailed, std::move(m)}; }
  static OfflineDiarizationError exportFailed(std::string m) { return {Case::exportFailed, std::move(m)}; }
  static OfflineDiarizationError noSpeechDetected() { return {Case::noSpeechDetected, {}}; }

  Case which() const { return which_; }
  const std::string& detail() const { return detail_; }

 private:
  Case which_;
  std::string detail_;
};

}  // namespace auralith
