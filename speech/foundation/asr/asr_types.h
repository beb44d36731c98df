// The recogniser's value types: its settings (ASRConfig with the decoding settings TdtConfig),
// results (ASRResult with TokenTiming entries and optional ASRPerformanceMetrics), the audio
// source a call belongs to, the model version, and its error (ASRError).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace auralith {

struct TdtConfig {
  bool includeTokenDuration = true;
  int maxSymbolsPerStep = 10;
  std::vector<int> durationBins = {0, 1, 2, 3, 4};
  int blankId = 8192;
  int boundarySearchFrames = 20;
  int maxTokensPerChunk = 150;
  int consecutiveBlankLimit = 5;
  static const TdtConfig& defaultConfig();
  friend bool operator==(const TdtConfig&, const TdtConfig&) = default;
};

struct ASRConfig {
  int sampleRate = 16000;
  TdtConfig tdtConfig;
  static const ASRConfig& defaultConfig();
};

struct TokenTiming {
  std::string token;
  int tokenId = 0;
  double startTime = 0;
  double endTime = 0;
  float confidence = 0;
};

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;
  std::string summary() const;
};

struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;
  double processingTime = 0;
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  // Seconds of audio per second of work.
  float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
};

enum class AudioSource { microphone, system };
enum class AsrModelVersion { v2, v3 };

class ASRError : public platform::Error {
 public:
  using Kind = platform::ASRErrorCode;
  static ASRError processingFailed(const std::string& message) {
    return {Kind::processingFailed, "ASR processing failed: " + message};
  }
  static ASRError unsupportedPlatform(const std::string& message) { return {Kind::unsupportedPlatform, message}; }
  static ASRError notInitialized() {
    return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first."};
  }
  static ASRError invalidAudioData() {
    return {Kind::invalidAudioData, "Invalid audio data provided. Must be at least 1 second of 16kHz audio."};
  }
  static ASRError modelLoadFailed() { return {Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."}; }
  static ASRError modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts."};
  }
  Kind kind() const { return static_cast<Kind>(code()); }
  std::string errorDescription() const { return what(); }

 private:
  ASRError(Kind kind, const std::string& text) : platform::Error(kind, text) {}
};

}  // namespace auralith
