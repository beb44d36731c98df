#include "speech/diarization/offline/embedding/speaker_masks.h"

#include <gtest/gtest.h>

namespace auralith {
namespace {

TEST(InterpolationTest, Tables) {
  InterpolationCoefficients down(4, 2);
  EXPECT_EQ(down.lowerIndices, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(down.upperIndices, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(down.lowerWeights, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(down.interpolate({1, 3, 5, 9}), (std::vector<float>{2, 7}));
  InterpolationCoefficients up(2, 4);
  auto r = up.interpolate({4, 8});
  std::vector<float> want = {4, 5, 7, 8};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r[i], want[i]);
  EXPECT_EQ(up.maxIndex, 1);
  EXPECT_TRUE(up.interpolate({}).empty());
  InterpolationCoefficients same(589, 589);
  EXPECT_EQ(same.lowerIndices[588], 588);
}

TEST(SpeakerMaskTest, MinimumFramesOverlapAndFallback) {
  EXPECT_EQ(minimumActiveFrames(1.0, 10.0 / 589), 59.0f);
  EXPECT_EQ(minimumActiveFrames(0.0, 0.5), 1.0f);

  // Frame 0: speakers 0 and 1 both active (overlap); exactly 0.001 does not count.
  FloatMatrix w = {{1, 1, 0}, {1, 0.001f, 0}, {1, 0, 0}, {0, 0, 0}};
  auto overlapped = overlappedFrames(w);
  EXPECT_EQ(overlapped, (std::vector<bool>{true, false, false, false}));

  struct Case {
    const char* name;
    int64_t s;
    bool exclude;
    float minFrames;
    SpeakerMask::Kind kind;
    std::vector<float> mask;
  } cases[] = {
      {"clean mask reaches the minimum", 0, true, 2, SpeakerMask::Kind::valid, {0, 1, 1, 0}},
      {"clean mask too thin: full mask", 1, true, 1, SpeakerMask::Kind::fallback, {1, 0.001f, 0, 0}},
      {"overlap kept, too thin: still a fallback", 0, false, 5, SpeakerMask::Kind::fallback, {1, 1, 1, 0}},
      {"silent speaker", 2, true, 1, SpeakerMask::Kind::empty, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = chooseSpeakerMask(w, c.s, c.exclude ? overlapped : std::vector<bool>{}, c.minFrames);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.mask, c.mask);
  }
  EXPECT_EQ(activeFrameSpan({0, 0.5f, 0, 0.2f, 0}), (std::pair<int64_t, int64_t>{1, 3}));
  EXPECT_EQ(activeFrameSpan({0.001f, 0.0005f}), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(ShapeRulesTest, ElementCountAndSanitisedShape) {
  using S = std::vector<int64_t>;
  EXPECT_EQ(resolveElementCount(S{1, 589}, 7), 589);
  EXPECT_EQ(resolveElementCount(S{1, 589, 0}, 7), 589);
  EXPECT_EQ(resolveElementCount(S{1, 0}, 7), 1);
  EXPECT_EQ(resolveElementCount(S{0}, 7), 7);
  EXPECT_EQ(resolveElementCount(std::nullopt, 7), 7);
  EXPECT_EQ(sanitizedShape({1, 0, 589}, {1, 1, 160000}), (S{1, 1, 589}));
  EXPECT_EQ(sanitizedShape({0, 0, 0}, {1, 5}), (S{1, 5, 5}));
  EXPECT_EQ(sanitizedShape({}, {1, 1, 160000}), (S{1, 1, 160000}));
}

}  // namespace
}  // namespace auralith
