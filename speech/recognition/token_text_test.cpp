#include "speech/recognition/token_text.h"

#include <gtest/gtest.h>

namespace auralith {
namespace {

const Vocabulary kVocabulary = {{1, "\u2581A"}, {2, "b"}, {3, "\u2581C"}, {4, ""}, {7883, "."}};

TEST(TokenTextTest, TextJoinsPiecesAndTurnsMarkersIntoSpaces) {
  auto [text, timings] = TokenText::convertTokensWithExistingTimings(
      kVocabulary, {1, 2, 99, 4, 3}, {{"", 0, 0.0, 0.1, 0.5f}, {"", 0, 0.1, 0.2, 0.6f}, {"", 0, 0.2, 0.3, 0.7f}});
  EXPECT_EQ(text, "Ab C");
  ASSERT_EQ(timings.size(), 2u);  // ids 1 and 2 pair with timings 0 and 1; 99 and 4 are skipped
  EXPECT_EQ(timings[0].token, " A");
  EXPECT_EQ(timings[1].token, "b");
  EXPECT_EQ(timings[1].confidence, 0.6f);
  EXPECT_TRUE(TokenText::convertTokensWithExistingTimings(kVocabulary, {}, {}).first.empty());
}

TEST(TokenTextTest, TimingsFromFrames) {
  struct Case {
    const char* label;
    std::vector<int> tokens, timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    std::vector<std::tuple<std::string, double, double>> expected;
  } cases[] = {
      {"next start ends a token", {1, 3}, {3, 10}, {1, 1}, {}, {{" A", 0.24, 0.8}, {" C", 0.8, 0.88}}},
      {"a zero duration counts as absent",
       {1, 2, 3},
       {1, 2, 5},
       {1, 1, 1},
       {3, 0, 0},
       {{" A", 0.08, 0.32}, {"b", 0.16, 0.4}, {" C", 0.4, 0.48}}},
      {"equal timestamps", {1, 2}, {4, 4}, {1, 1}, {}, {{" A", 0.32, 0.4}, {"b", 0.32, 0.4}}},
      {"sorted by start, unknown ids named",
       {3, 99},
       {9, 2},
       {1, 1},
       {},
       {{"token_99", 0.16, 0.72}, {" C", 0.72, 0.8}}},
      {"lengths that differ", {1, 2}, {1}, {1, 1}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto t = TokenText::createTokenTimings(kVocabulary, c.tokens, c.timestamps, c.confidences, c.durations);
    ASSERT_EQ(t.size(), c.expected.size());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].token, std::get<0>(c.expected[i]));
      EXPECT_NEAR(t[i].startTime, std::get<1>(c.expected[i]), 1e-9);
      EXPECT_NEAR(t[i].endTime, std::get<2>(c.expected[i]), 1e-9);
      EXPECT_GE(t[i].endTime, t[i].startTime + 0.001);
    }
  }
}

TEST(TokenTextTest, DuplicateRemovalAtWindowEdges) {
  const AppLogger logger("ASR");
  struct Case {
    const char* label;
    std::vector<int> previous, current;
    int boundarySearch;
    std::vector<int> deduped;
    int removed;
  } cases[] = {
      {"boundary token alone", {5, 7883}, {7883, 9}, 20, {9}, 1},
      {"exact overlap", {1, 2, 3}, {2, 3, 4}, 20, {4}, 2},
      {"shifted overlap", {8, 9}, {7, 8, 9}, 20, {}, 3},
      {"shifted beyond the search", {8, 9}, {7, 8, 9}, 1, {7, 8, 9}, 0},
      {"one previous token", {7883}, {7883, 1, 2}, 20, {1, 2}, 1},
      {"nothing shared", {1, 2}, {3, 4}, 20, {3, 4}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [deduped, removed] =
        TokenText::removeDuplicateTokenSequence(c.previous, c.current, 12, c.boundarySearch, logger);
    EXPECT_EQ(deduped, c.deduped);
    EXPECT_EQ(removed, c.removed);
  }
}

}  // namespace
}  // namespace auralith
