#include "speech/diarization/streaming/speakers/speaker_utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/diarization/streaming/testing/vectors.h"
#include "speech/foundation/testing/log_capture.h"

namespace auralith {
namespace {

namespace su = SpeakerUtilities;
using streaming_testing::axis;
using streaming_testing::filled;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

std::vector<RawEmbedding> history(int n, int firstId = 0) {
  const auto base = std::chrono::system_clock::now();
  std::vector<RawEmbedding> out;
  for (int k = 0; k < n; ++k)
    out.emplace_back(uuid(firstId + k), axis(firstId + k), base + std::chrono::seconds(firstId + k));
  return out;
}

TEST(SpeakerUtilitiesTest, CosineDistance) {
  struct Case {
    std::vector<float> a, b;
    float expected;
    const char* line;
  } cases[] = {
      {axis(0), axis(0), 0, nullptr},
      {axis(0), axis(0, 256, -1), 2, nullptr},
      {axis(0), axis(1), 1, nullptr},
      {axis(0, 256, 2), streaming_testing::turned(0, 1, M_PI / 3), 0.5f, nullptr},
      {axis(0), axis(0, 255), kInf, "Invalid embeddings: a.count=256, b.count=255"},
      {{}, {}, kInf, "Invalid embeddings: a.count=0, b.count=0"},
      {axis(0), filled(0), kInf, "Zero magnitude embedding detected"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    const float d = su::cosineDistance(c.a, c.b);
    if (std::isinf(c.expected)) EXPECT_TRUE(std::isinf(d) && d > 0) << d;
    else EXPECT_NEAR(d, c.expected, 1e-6);
    if (c.line) {
      EXPECT_EQ(log.matching(c.line).size(), 1u) << c.line;
    }
  }
}

TEST(SpeakerUtilitiesTest, ValidateEmbedding) {
  auto withValue = [](float v) {
    auto e = axis(0);
    e[5] = v;
    return e;
  };
  struct Case {
    std::vector<float> e;
    float min;
    bool ok;
    const char* line;
  } cases[] = {
      {{}, 0.1f, false, "Empty embedding"},
      {axis(0, 256, 0.5f), 0.5f, false, "Low magnitude embedding: 0.5"},
      {withValue(NAN), 0.1f, false, "Low magnitude embedding: nan"},
      {withValue(INFINITY), 0.1f, false, "Embedding contains NaN or Inf"},
      {axis(0), 0.1f, true, nullptr},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    EXPECT_EQ(su::validateEmbedding(c.e, c.min), c.ok);
    if (c.line) {
      EXPECT_EQ(log.matching(c.line).size(), 1u) << c.line;
    }
  }
}

TEST(SpeakerUtilitiesTest, AssignmentDecisionsUnderTheDesktopPreset) {
  const auto& c = su::AssignmentConfig::current;
  EXPECT_EQ(c.maxDistanceForAssignment, 0.65f);
  struct Case {
    float distance, duration;
    bool assign, update;
    const char* reason;
  } cases[] = {
      {0.1f, 0.5f, true, false, "Very high confidence match"},
      {0.1f, 5.0f, true, true, "Very high confidence match"},
      {0.5f, 2.0f, true, false, "Sufficient confidence and duration"},
      {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
      {0.5f, 0.5f, false, false, "Duration too short"},
      {0.65f, 100.0f, false, false, "Distance too far"},
      {0.2f, 0.5f, false, false, "Duration too short"},
      {0.3f, NAN, false, false, "Duration too short"},
      {1.5f, 1.0f, false, false, "Distance too far"},
  };
  for (const auto& k : cases) {
    const auto d = su::shouldAssignSpeaker(k.distance, k.duration, c);
    EXPECT_EQ(d.shouldAssign, k.assign) << k.distance << " " << k.duration;
    EXPECT_EQ(d.shouldUpdate, k.update) << k.distance << " " << k.duration;
    EXPECT_EQ(d.reason, k.reason);
    EXPECT_FLOAT_EQ(d.confidence, 1 - k.distance);
  }
  EXPECT_EQ(su::AssignmentConfig::iOS.maxDistanceForAssignment, 0.55f);
}

TEST(SpeakerUtilitiesTest, ClosestSpeakerAndCreation) {
  auto none = su::findClosestSpeaker(axis(0), {});
  EXPECT_EQ(none.speaker, nullptr);
  EXPECT_TRUE(std::isinf(none.distance));
  auto a = std::make_shared<Speaker>(std::string("a"), std::nullopt, axis(1));
  auto b = std::make_shared<Speaker>(std::string("b"), std::nullopt, axis(0));
  auto c = std::make_shared<Speaker>(std::string("c"), std::nullopt, axis(0));
  auto best = su::findClosestSpeaker(axis(0), {a, b, c});
  EXPECT_EQ(best.speaker, b);  // the first of equals
  EXPECT_NEAR(best.distance, 0, 1e-6);

  testing::LogCapture log;
  auto failure = su::validateSpeakerCreation("5", std::nullopt, 3.9f, axis(0), su::AssignmentConfig::macOS);
  ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationFailure>(failure));
  EXPECT_EQ(std::get<su::SpeakerCreationFailure>(failure).reason, "Duration 3.9 < minimum 4.0");
  EXPECT_EQ(su::createSpeaker("5", std::nullopt, 4.0f, filled(0.001f), su::AssignmentConfig::macOS), nullptr);
  EXPECT_TRUE(log.contains("Failed to create speaker: Invalid embedding: failed quality checks"));
  auto made = su::createSpeaker("5", std::nullopt, 4.0f, axis(3, 256, 7), su::AssignmentConfig::macOS);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "Speaker 5");
  EXPECT_EQ(made->currentEmbedding, axis(3));
  EXPECT_TRUE(made->rawEmbeddings.empty());
}

TEST(SpeakerUtilitiesTest, EmbeddingArithmetic) {
  auto mixed = su::updateEmbedding(axis(0), axis(1), 0.5f);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_NEAR((*mixed)[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR((*mixed)[1], std::sqrt(0.5f), 1e-6);
  testing::LogCapture log;
  EXPECT_FALSE(su::updateEmbedding({}, axis(1), 0.5f).has_value());
  EXPECT_FALSE(su::updateEmbedding(axis(0, 255), axis(1), 0.5f).has_value());
  EXPECT_EQ(log.matching("Invalid embeddings for update").size(), 2u);

  auto mean = su::averageEmbeddings({{3, 0}, {1, 2, 3}, {0, 4}});
  ASSERT_TRUE(mean.has_value());
  EXPECT_NEAR((*mean)[0], 0.6f, 1e-6);  // (1.5, 2) normalised; the 3-value one is skipped
  EXPECT_NEAR((*mean)[1], 0.8f, 1e-6);
  EXPECT_FALSE(su::averageEmbeddings({}).has_value());
  EXPECT_FALSE(su::averageEmbeddings({{}, {1}}).has_value());
}

TEST(SpeakerUtilitiesTest, HistoryAppendWithItsCapacity) {
  struct Case {
    int before;
    int64_t cap;
    size_t after;
    bool recalc;
  } cases[] = {{50, 50, 50, true}, {0, 50, 1, false},  {1, 50, 2, false},
               {2, 50, 3, true},   {60, 50, 60, true}, {3, 1, 3, true}};
  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    auto result = su::addRawEmbedding(history(c.before), uuid(999), axis(9, 256, 5), now, c.cap);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->updated.size(), c.after) << c.before;
    EXPECT_EQ(result->shouldRecalculate, c.recalc) << c.before;
    EXPECT_EQ(result->updated.back().segmentId(), uuid(999));
    EXPECT_EQ(result->updated.back().embedding(), axis(9));
    if (c.before >= c.cap) {
      EXPECT_EQ(result->updated.front().segmentId(), uuid(1));
    }
  }
  // A capacity below 1 is refused (it would remove from an empty list); so is a weak embedding.
  for (int64_t cap : {0, -4}) {
    testing::LogCapture log;
    EXPECT_FALSE(su::addRawEmbedding({}, uuid(1), axis(0), now, cap).has_value());
    EXPECT_TRUE(log.contains("Refusing a history capacity of " + std::to_string(cap)));
  }
  testing::LogCapture log;
  EXPECT_FALSE(su::addRawEmbedding({}, uuid(1), filled(0.001f), now, 50).has_value());
  EXPECT_TRUE(log.contains("Invalid embedding for segment " + uuid(1)));
}

TEST(SpeakerUtilitiesTest, HistoryRemovalUpdateAndMerge) {
  auto only = su::removeRawEmbedding(history(1), uuid(0));
  EXPECT_TRUE(only.updated.empty());
  ASSERT_TRUE(only.removed.has_value());
  EXPECT_FALSE(only.shouldRecalculate);
  auto missing = su::removeRawEmbedding(history(2), uuid(7));
  EXPECT_EQ(missing.updated.size(), 2u);
  EXPECT_FALSE(missing.removed.has_value());

  EXPECT_FALSE(su::updateSpeakerWithSegment(axis(0), {}, 1, 0.5f, axis(1), uuid(1), 0.9f, 1.0f).has_value());
  testing::LogCapture log;
  auto noMain = su::updateSpeakerWithSegment({}, history(2), 1, 2, axis(1, 256, 3), uuid(5), 0.9f, 1.0f);
  ASSERT_TRUE(noMain.has_value());
  EXPECT_FALSE(noMain->updatedMainEmbedding.has_value());
  EXPECT_EQ(noMain->updatedRawEmbeddings.size(), 3u);
  EXPECT_TRUE(noMain->shouldRecalculate);
  EXPECT_EQ(noMain->updatedDuration, 3.0f);
  EXPECT_TRUE(log.contains("Invalid embeddings for update"));

  struct Case {
    int first, second;
    int64_t cap;
    size_t size;
    bool newestFirst;
  } cases[] = {{30, 30, 50, 50, true}, {20, 20, 50, 40, false}, {2, 2, 0, 0, true}};
  for (const auto& c : cases) {
    auto merged = su::mergeSpeakers(history(c.first, 0), 1.5f, history(c.second, 100), 2.0f, c.cap);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->mergedRaw.size(), c.size);
    EXPECT_EQ(merged->mergedDuration, 3.5f);
    EXPECT_EQ(merged->newMainEmbedding.has_value(), c.size > 0);
    if (c.size == 0) continue;
    EXPECT_EQ(merged->mergedRaw.front().segmentId(), c.newestFirst ? uuid(100 + c.second - 1) : uuid(0));
  }
  testing::LogCapture refusal;
  EXPECT_FALSE(su::mergeSpeakers(history(1), 1, history(1, 5), 1, -1).has_value());
  EXPECT_TRUE(refusal.contains("Refusing a merge capacity of -1"));
}

}  // namespace
}  // namespace auralith
