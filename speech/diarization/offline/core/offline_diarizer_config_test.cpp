#include "speech/diarization/offline/core/offline_diarizer_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "speech/diarization/offline/core/offline_diarization_error.h"

namespace auralith {
namespace {

using Case = OfflineDiarizationError::Case;

TEST(OfflineDiarizerConfigTest, DefaultGeometry) {
  auto c = OfflineDiarizerConfig::defaultConfig();
  EXPECT_NO_THROW(c.validate());
  EXPECT_EQ(c.samplesPerWindow(), 160000);
  EXPECT_EQ(c.samplesPerStep(), 32000);
  c.segmentationStepRatio() = 0.000001;
  EXPECT_EQ(c.samplesPerStep(), 1);
  c.shouldExcludeOverlaps() = false;
  EXPECT_FALSE(c.embedding.excludeOverlap);
  EXPECT_FALSE(c.embeddingExportPath().has_value());
}

TEST(OfflineDiarizerConfigTest, ValidationChecksInOrder) {
  struct Row {
    const char* name;
    std::function<void(OfflineDiarizerConfig&)> change;
    // Empty description: the configuration passes.
    const char* description;
    Case which = Case::invalidConfiguration;
  } rows[] = {
      {"threshold sqrt 2", [](auto& c) { c.clustering.threshold = 1.4142135623730951; }, ""},
      {"threshold 1.5", [](auto& c) { c.clustering.threshold = 1.5; },
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 1.5"},
      {"threshold 0", [](auto& c) { c.clustering.threshold = 0; },
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 0.0"},
      {"threshold NaN", [](auto& c) { c.clustering.threshold = NAN; },
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got nan"},
      {"threshold before batch size", [](auto& c) { c.clustering.threshold = 2.0, c.embedding.batchSize = 0; },
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 2.0"},
      {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0; },
       "Invalid configuration: clustering warm-start Fa/Fb must be positive and finite (Fa=0.0, Fb=0.8)"},
      {"Fa inf", [](auto& c) { c.clustering.warmStartFa = INFINITY; },
       "Invalid configuration: clustering warm-start Fa/Fb must be positive and finite (Fa=inf, Fb=0.8)"},
      {"Fb inf", [](auto& c) { c.clustering.warmStartFb = INFINITY; },
       "Invalid configuration: clustering warm-start Fa/Fb must be positive and finite (Fa=0.07, Fb=inf)"},
      {"window 0", [](auto& c) { c.segmentation.windowDurationSeconds = 0; },
       "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
      {"rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, "Invalid configuration: sampleRate must be positive"},
      {"step 1.0", [](auto& c) { c.segmentation.stepRatio = 1.0; }, ""},
      {"step 0", [](auto& c) { c.segmentation.stepRatio = 0; },
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
      {"step 1.0000001", [](auto& c) { c.segmentation.stepRatio = 1.0000001; },
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.0000001"},
      {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, "Invalid batch size: embeddingBatchSize must be > 0",
       Case::invalidBatchSize},
      {"batch 32", [](auto& c) { c.embedding.batchSize = 32; }, ""},
      {"batch 33", [](auto& c) { c.embedding.batchSize = 33; },
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits", Case::invalidBatchSize},
      {"iterations 0", [](auto& c) { c.vbx.maxIterations = 0; },
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {"tolerance 0", [](auto& c) { c.vbx.convergenceTolerance = 0; },
       "Invalid configuration: convergenceTolerance must be positive"},
      {"min segment", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; },
       "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {"min gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = -0.1; },
       "Invalid configuration: minGapDuration must be >= 0"},
      {"min on", [](auto& c) { c.segmentation.minDurationOn = -1; },
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {"min off", [](auto& c) { c.segmentation.minDurationOff = -1; },
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {"onset 1.2", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.2f; },
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.2"},
      {"offset above onset", [](auto& c) { c.segmentation.speechOnsetThreshold = 0.4f; },
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.5"},
      {"huge window", [](auto& c) { c.segmentation.windowDurationSeconds = INFINITY; },
       "Invalid configuration: segmentation window of inf s at 16000 Hz has no sample count"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = OfflineDiarizerConfig::defaultConfig();
    row.change(c);
    if (!*row.description) {
      EXPECT_NO_THROW(c.validate());
      continue;
    }
    try {
      c.validate();
      ADD_FAILURE() << "passed";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.which(), row.which);
      EXPECT_STREQ(e.what(), row.description);
    }
  }
}

TEST(OfflineDiarizationErrorTest, Descriptions) {
  EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
  EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("FBank").what(), "Model not loaded: FBank");
  EXPECT_STREQ(OfflineDiarizationError::exportFailed("x").what(), "Failed to export data: x");
}

}  // namespace
}  // namespace auralith
