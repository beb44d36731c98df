// DiarizerError: the error of the package's diarizers (the streaming diarizer, the offline
// embedding stage) and of the memory helpers, which throw two of its cases. Every case has a
// fixed description; processingFailed puts "Processing failed: " before its message.
#pragma once

#include <string>

#include "platform/core/error.h"

namespace auralith {

class DiarizerError : public platform::Error {
 public:
  using Kind = platform::DiarizerErrorCode;

  static DiarizerError processingFailed(const std::string& message) {
    return {Kind::processingFailed, "Processing failed: " + message};
  }
  static DiarizerError notInitialized() {
    return {Kind::notInitialized, "Diarization system not initialized. Call initialize() first."};
  }
  static DiarizerError modelDownloadFailed() {
    return {Kind::modelDownloadFailed, "Failed to download required models."};
  }
  static DiarizerError modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "Failed to compile CoreML models."};
  }
  static DiarizerError embeddingExtractionFailed() {
    return {Kind::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."};
  }
  static DiarizerError invalidAudioData() { return {Kind::invalidAudioData, "Invalid audio data provided."}; }
  static DiarizerError memoryAllocationFailed() {
    return {Kind::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."};
  }
  static DiarizerError invalidArrayBounds() {
    return {Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
  }

  Kind kind() const { return static_cast<Kind>(code()); }

 protected:
  DiarizerError(Kind kind, const std::string& text) : platform::Error(kind, text) {}
};

}  // namespace auralith
