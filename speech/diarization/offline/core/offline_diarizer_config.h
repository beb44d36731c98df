// Settings of the offline (whole-file) diarization pipeline, grouped by stage, with the
// `community` preset of each group and the check the pipeline runs before it reads any audio.
//
//   auto config = OfflineDiarizerConfig::defaultConfig();
//   config.clustering.threshold = 0.8;
//   config.validate();  // throws OfflineDiarizationError
//
// Threading: a plain value; every stage gets its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace auralith {

struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    int64_t sampleRate = 16000;
    double minDurationOn = 0.0;
    double minDurationOff = 0.0;
    double stepRatio = 0.2;              // fraction of a window
    float speechOnsetThreshold = 0.5f;   // diagnostics only
    float speechOffsetThreshold = 0.5f;  // validated only
    static Segmentation community() { return {}; }
  };
  struct Embedding {
    int64_t batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    static Embedding community() { return {}; }
  };
  struct Clustering {
    double threshold = 0.6;  // read as a cosine similarity by the agglomerative stage
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    static Clustering community() { return {}; }
  };
  struct VBx {
    int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;
    static VBx community() { return {}; }
  };
  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    static PostProcessing community() { return {}; }
  };
  struct Export {
    std::optional<std::string> embeddingsPath;  // absent: no export
    static Export none() { return {}; }
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  Export exportSettings;

  // The five community presets and no export; built anew on every call.
  static OfflineDiarizerConfig defaultConfig() { return {}; }

  // Flat accessors into the groups.
  double& clusteringThreshold() { return clustering.threshold; }
  double& Fa() { return clustering.warmStartFa; }
  double& Fb() { return clustering.warmStartFb; }
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  int64_t& sampleRate() { return segmentation.sampleRate; }
  double& segmentationStepRatio() { return segmentation.stepRatio; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
  double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
  int64_t& embeddingBatchSize() { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  bool& shouldExcludeOverlaps() { return embedding.excludeOverlap; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  int64_t& maxVBxIterations() { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }

  // Window length in samples (duration × rate, truncated) and hop (ratio × window, truncated,
  // at least 1). With the defaults: 160000 and 32000.
  int64_t samplesPerWindow() const;
  int64_t samplesPerStep() const;

  // Runs the checks in their fixed order and throws the first failure as
  // OfflineDiarizationError (invalidConfiguration or invalidBatchSize). Also refuses a window
  // whose length in samples is not finite or does not fit 64 bits.
  void validate() const;
};

}  // namespace auralith
