#include "recorder/app/devtools/self_test.h"

#include <gtest/gtest.h>

#include "recorder/services/transcription/files/take_aligner.h"

namespace recorder {
namespace {

using Words = std::vector<TranscriptWord>;
using Stats = SelfTest::BoundaryStats;

// Words whose (start, end) pairs are given.
Words words(std::initializer_list<std::pair<int64_t, int64_t>> times) {
  Words out;
  for (const auto& [s, e] : times) out.push_back({"w", s, e, (s + e) / 2, 1.0});
  return out;
}

TEST(SelfTestDelta, BoundaryStatistics) {
  struct Case {
    const char* name;
    std::optional<Words> a, b;
    std::optional<Stats> want;
  };
  const Case cases[] = {
      // Differences 0, 0, 10, 20, 50, 60: the upper middle, index 5 of 6 for p90, 40 itself not over.
      {"six edges", words({{0, 100}, {200, 300}, {400, 500}}), words({{0, 110}, {220, 350}, {460, 500}}),
       Stats{6, 20, 60, 60, 2, 2}},
      {"exactly 40 is not over", words({{100, 200}}), words({{140, 200}}), Stats{2, 40, 40, 40, 0, 1}},
      {"lengths differ", words({{0, 100}, {100, 200}}), words({{0, 100}}), std::nullopt},
      {"one missing", words({{0, 100}}), std::nullopt, std::nullopt},
      // Two empty lists: counts only.
      {"both empty", Words{}, Words{}, Stats{0, std::nullopt, std::nullopt, std::nullopt, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelfTest::delta(c.a, c.b), c.want) << c.name;
}

TEST(SelfTestBench, PieceOfTwentySeconds) {
  struct Case {
    size_t samples;
    std::pair<int64_t, int64_t> want;
  };
  const Case cases[] = {
      {160000, {0, 20000}},       // 10 s: its first 20 s, all of it
      {560000, {15000, 35000}},   // 35 s: its last 20 s
      {1920000, {30000, 50000}},  // 2 min: 30 s to 50 s
      {0, {0, 20000}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelfTest::benchPiece(c.samples), c.want) << c.samples;
}

TEST(SelfTestBench, WordsMoveOntoTheAudioTimeline) {
  const auto moved = TakeAligner::movedBy({"hi", 1234, 1500, 1367, 0.5}, -20.4);
  EXPECT_EQ(moved, (TranscriptWord{"hi", 1214, 1480, 1347, 0.5}));  // 1213.6 → 1214, 1479.6 → 1480
  EXPECT_EQ(TakeAligner::movedBy({"a", 10, 15, 12, 1}, -20.4), (TranscriptWord{"a", 0, 0, 0, 1}));
}

TEST(SelfTestBench, WordStrings) {
  EXPECT_EQ(SelfTest::wordStrings({{"hello", 1200, 1480, 1340, 1}}), std::vector<std::string>{"hello@1200-1480"});
}

}  // namespace
}  // namespace recorder
