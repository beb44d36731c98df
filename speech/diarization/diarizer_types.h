// The value types both speaker diarizers report through: settings of the streaming diarizer,
// stage timings, results and segments, and the diarizers' lower-level error.
//
// Threading: plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {

// Settings of the streaming (chunk-by-chunk) diarizer.
struct DiarizerConfig {
  float clusteringThreshold = 0.7f;
  float minSpeechDuration = 1.0f;           // seconds
  float minEmbeddingUpdateDuration = 2.0f;  // seconds
  float minSilenceGap = 0.5f;               // seconds; carried for callers
  int64_t numClusters = -1;                 // carried for callers
  float minActiveFramesCount = 10.0f;
  bool debugMode = false;
  float chunkDuration = 10.0f;  // seconds
  float chunkOverlap = 0.0f;    // seconds

  static const DiarizerConfig& defaultConfig();
  bool operator==(const DiarizerConfig&) const = default;
};

// How long each stage of one diarization took, in seconds; the two totals are derived.
class PipelineTimings {
 public:
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                  double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

  double modelCompilationSeconds;
  double audioLoadingSeconds;
  double segmentationSeconds;
  double embeddingExtractionSeconds;
  double speakerClusteringSeconds;
  double postProcessingSeconds;
  double totalInferenceSeconds;
  double totalProcessingSeconds;

  // Stage name ("Model Compilation", …, "Post Processing") to its share of the total in percent;
  // empty when the total is not positive.
  std::map<std::string, double> stagePercentages() const;
  // The slowest stage; ties go to the earlier stage.
  std::string bottleneckStage() const;

  // JSON object with the eight field names as keys. Reading needs all eight and keeps the
  // stored totals; throws platform::Error on a missing key or malformed text.
  std::string toJson() const;
  static PipelineTimings fromJson(std::string_view text);

 private:
  PipelineTimings() = default;
};

// One stretch of time attributed to one speaker. Each segment draws its own random id.
struct TimedSpeakerSegment {
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                      float qualityScore);

  std::string id;
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds;
  float endTimeSeconds;
  float qualityScore;

  float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<PipelineTimings> timings;
};

// Locations of the streaming diarizer's two models.
struct ModelPaths {
  std::filesystem::path segmentationPath;
  std::filesystem::path embeddingPath;
};

struct AudioValidationResult {
  float durationSeconds = 0;
  std::vector<std::string> issues;
  bool isValid() const { return issues.empty(); }
};

}  // namespace auralith
