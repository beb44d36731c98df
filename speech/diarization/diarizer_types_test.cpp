#include "speech/diarization/diarizer_types.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/error.h"

namespace auralith {
namespace {

TEST(PipelineTimingsTest, TotalsPercentagesAndBottleneck) {
  struct Case {
    const char* name;
    PipelineTimings timings;
    double inference, processing;
    const char* bottleneck;
  } cases[] = {
      {"one to six", {1, 2, 3, 4, 5, 6}, 12, 21, "Post Processing"},
      {"all zero", {0, 0, 0, 0, 0, 0}, 0, 0, "Model Compilation"},
      {"tie goes to the earlier stage", {1, 1, 5, 1, 5, 1}, 11, 14, "Segmentation"},
      {"NaN never wins", {1, NAN, 0.5, 0, 0, 0}, 0.5, NAN, "Model Compilation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.timings.totalInferenceSeconds, c.inference);
    if (std::isnan(c.processing)) EXPECT_TRUE(std::isnan(c.timings.totalProcessingSeconds));
    else EXPECT_DOUBLE_EQ(c.timings.totalProcessingSeconds, c.processing);
    EXPECT_EQ(c.timings.bottleneckStage(), c.bottleneck);
  }
  auto p = PipelineTimings(1, 2, 3, 4, 5, 6).stagePercentages();
  EXPECT_EQ(p.size(), 6u);
  EXPECT_NEAR(p["Segmentation"], 14.2857, 1e-4);
  EXPECT_TRUE(PipelineTimings(0, 0, 0, 0, 0, 0).stagePercentages().empty());
}

TEST(PipelineTimingsTest, SerialisedFormKeepsStoredTotalsAndNeedsEveryKey) {
  auto back = PipelineTimings::fromJson(PipelineTimings(1, 2, 3, 4, 5, 6).toJson());
  EXPECT_DOUBLE_EQ(back.totalProcessingSeconds, 21);
  auto odd = PipelineTimings::fromJson(
      R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,"embeddingExtractionSeconds":1,)"
      R"("speakerClusteringSeconds":1,"postProcessingSeconds":1,"totalInferenceSeconds":99,"totalProcessingSeconds":7})");
  EXPECT_DOUBLE_EQ(odd.totalInferenceSeconds, 99);
  EXPECT_DOUBLE_EQ(odd.totalProcessingSeconds, 7);
  EXPECT_THROW(
      PipelineTimings::fromJson(
          R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,)"
          R"("embeddingExtractionSeconds":1,"speakerClusteringSeconds":1,"postProcessingSeconds":1,"totalProcessingSeconds":7})"),
      platform::Error);
}

TEST(DiarizerTypesTest, SegmentsConfigAndErrors) {
  TimedSpeakerSegment a("S1", {}, 4.0f, 2.5f, 1), b("S1", {}, 4.0f, 2.5f, 1);
  EXPECT_NE(a.id, b.id);
  EXPECT_FLOAT_EQ(a.durationSeconds(), -1.5f);
  EXPECT_EQ(DiarizerConfig{}, DiarizerConfig::defaultConfig());
  EXPECT_STREQ(DiarizerError::processingFailed("x").what(), "Processing failed: x");
  EXPECT_STREQ(DiarizerError::memoryAllocationFailed().what(), "Failed to allocate ANE-aligned memory.");
}

}  // namespace
}  // namespace auralith
