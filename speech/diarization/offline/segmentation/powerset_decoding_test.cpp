#include "speech/diarization/offline/segmentation/powerset_decoding.h"

#include <gtest/gtest.h>

#include <cmath>

namespace auralith {
namespace {

TEST(PowersetDecodingTest, WindowStarts) {
  struct Case {
    int64_t total, step;
    std::vector<int64_t> starts;
  } cases[] = {
      {160000, 32000, {0, 32000, 64000, 96000, 128000}},
      {8000, 32000, {0}},
      {32001, 32000, {0, 32000}},
      {0, 32000, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(segmentationWindowStarts(c.total, c.step), c.starts) << c.total;
  // 33 windows: one full batch of 32 and one of 1.
  EXPECT_EQ(segmentationWindowStarts(33 * 32000, 32000).size(), 33u);
}

TEST(PowersetDecodingTest, FrameWeightsAndLogProbabilities) {
  // Classes in log space; the frame is 0.9 for [0, 1] and 0.1 for [0].
  const float lo = -1e30f;
  struct Case {
    const char* name;
    std::vector<float> row;
    std::vector<float> weights;
  } cases[] = {
      {"[0,1] 0.9 and [0] 0.1", {lo, std::log(0.1f), lo, lo, std::log(0.9f), lo, lo, lo}, {1.0f, 0.9f, 0.0f}},
      {"silence", {0, lo, lo, lo, lo, lo, lo, lo}, {0, 0, 0}},
      {"all three", {lo, lo, lo, lo, lo, lo, lo, 0}, {1, 1, 1}},
      {"seven classes: no [0,1,2]", {lo, lo, lo, lo, lo, lo, 0}, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentationDiagnostics d;
    auto w = decodePowersetWindow(c.row.data(), 1, static_cast<int64_t>(c.row.size()), 0.5f, d);
    ASSERT_EQ(w.logProbs[0].size(), c.row.size());
    ASSERT_EQ(w.speakerWeights[0].size(), 3u);
    for (int s = 0; s < 3; ++s) EXPECT_NEAR(w.speakerWeights[0][s], c.weights[s], 1e-5);
    double total = 0;
    for (float l : w.logProbs[0]) total += std::exp(l);
    EXPECT_NEAR(total, 1.0, 1e-5);
  }
}

TEST(PowersetDecodingTest, UnnormalisedScoresAreRenormalised) {
  std::vector<float> rows = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  SegmentationDiagnostics d;
  auto w = decodePowersetWindow(rows.data(), 2, 8, 0.5f, d);
  EXPECT_NEAR(w.logProbs[0][7] - w.logProbs[0][0], 7.0, 1e-5);
  EXPECT_NEAR(w.logProbs[1][3], std::log(1.0 / 8), 1e-5);
  EXPECT_EQ(d.classHistogram[7], 1);  // argmax of row 0
  EXPECT_EQ(d.classHistogram[0], 1);  // equal values: the first index
  auto lines = d.summary(2, 1, 0.5);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Segmentation histogram: speechFrames=1 totalFrames=2", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace auralith
