#include "speech/diarization/streaming/speakers/speaker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "speech/diarization/streaming/testing/vectors.h"

namespace auralith {
namespace {

using namespace std::chrono_literals;
using streaming_testing::axis;
using streaming_testing::filled;

std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

// A history of `n` entries whose timestamps step one second from `base` (axis k for entry k).
std::vector<RawEmbedding> history(int n, SpeakerDate base, int firstId = 0) {
  std::vector<RawEmbedding> out;
  for (int k = 0; k < n; ++k)
    out.emplace_back(uuid(firstId + k), axis(firstId + k), base + std::chrono::seconds(firstId + k));
  return out;
}

TEST(SpeakerTest, CreationDefaultsAndSnapshots) {
  Speaker anonymous(std::nullopt, std::nullopt, filled(2.0f));
  EXPECT_EQ(anonymous.id.size(), 36u);
  EXPECT_EQ(anonymous.name, anonymous.id);
  EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
  EXPECT_EQ(anonymous.updateCount, 1);
  EXPECT_NEAR(anonymous.currentEmbedding[0], 1.0f / 16, 1e-6);
  EXPECT_GE(anonymous.toSendable().id, 0);

  Speaker twelve(std::string("12"), std::string(""), axis(0));
  EXPECT_EQ(twelve.toSendable().id, 12);
  EXPECT_EQ(twelve.toSendable().label(), "Speaker #12");

  struct Case {
    const char* id;
    std::optional<int64_t> number;
  } cases[] = {{"007", 7},
               {"-3", -3},
               {"+5", 5},
               {"", std::nullopt},
               {"Anna", std::nullopt},
               {"1.0", std::nullopt},
               {" 1", std::nullopt},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(numericSpeakerId(c.id), c.number) << c.id;
    if (!c.number) {
      EXPECT_GE(sendableSpeakerId(c.id), 0) << c.id;
    }
  }

  // Equality by id (speakers) and by id and name (snapshots); hashing by id alone.
  Speaker a(std::string("4"), std::string("Ann"), axis(0)), b(std::string("4"), std::string("Bob"), axis(1));
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Speaker>()(a), std::hash<Speaker>()(b));
  EXPECT_FALSE(a.toSendable() == b.toSendable());
  EXPECT_EQ(std::hash<SendableSpeaker>()(a.toSendable()), std::hash<SendableSpeaker>()(b.toSendable()));
}

TEST(SpeakerTest, WeakEmbeddingsChangeNothing) {
  Speaker s(std::string("1"), std::nullopt, axis(0), 3.0f);
  const SpeakerDate before{};  // a past instant, so any change would show
  s.updatedAt = before;
  const float weak = std::nextafter(0.1f, 0.0f);  // a sum of squares just at or below 0.01
  s.updateMainEmbedding(5.0f, axis(1, 256, weak), uuid(1), 0.9f);
  s.addRawEmbedding(RawEmbedding::restored(uuid(2), axis(1, 256, weak), SpeakerDate{}));
  EXPECT_TRUE(s.rawEmbeddings.empty());
  EXPECT_EQ(s.currentEmbedding, axis(0));
  EXPECT_EQ(s.duration, 3.0f);
  EXPECT_EQ(s.updatedAt, before);
  EXPECT_EQ(s.updateCount, 1);
}

TEST(SpeakerTest, MovingAverageAndEmbeddingsOfAnotherLength) {
  Speaker s(std::string("1"), std::nullopt, axis(0), 1.0f);
  s.updateMainEmbedding(2.0f, axis(1, 256, 3.0f), uuid(1), 0.9f);
  // History [e1] → mean e1; then 0.9·e1 + 0.1·e1 → e1.
  ASSERT_EQ(s.rawEmbeddings.size(), 1u);
  EXPECT_NEAR(s.currentEmbedding[1], 1.0f, 1e-6);
  EXPECT_EQ(s.duration, 3.0f);
  EXPECT_EQ(s.updateCount, 2);

  s.updateMainEmbedding(1.0f, axis(0, 128), uuid(2), 0.9f);
  EXPECT_EQ(s.rawEmbeddings.size(), 2u);
  EXPECT_EQ(s.currentEmbedding.size(), 256u);  // the recomputed mean of the 256-value entries
  EXPECT_EQ(s.duration, 4.0f);
  EXPECT_EQ(s.updateCount, 3);
}

TEST(SpeakerTest, HistoryCapAppendRemoveAndMerge) {
  const auto base = std::chrono::system_clock::now();
  Speaker s(std::string("1"), std::nullopt, axis(0));
  s.rawEmbeddings = history(50, base);
  s.addRawEmbedding(RawEmbedding(uuid(99), axis(99), base));
  ASSERT_EQ(s.rawEmbeddings.size(), 50u);
  EXPECT_EQ(s.rawEmbeddings.front().segmentId(), uuid(1));
  EXPECT_EQ(s.rawEmbeddings.back().segmentId(), uuid(99));

  EXPECT_FALSE(s.removeRawEmbedding(uuid(500)).has_value());
  EXPECT_EQ(s.rawEmbeddings.size(), 50u);
  auto removed = s.removeRawEmbedding(uuid(99));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->segmentId(), uuid(99));

  struct Case {
    int mine, theirs;
    size_t expected;
    bool newestFirst;
  } cases[] = {{25, 25, 50, false}, {30, 30, 50, true}};
  for (const auto& c : cases) {
    Speaker a(std::string("a"), std::string("A"), axis(0), 1.0f), b(std::string("b"), std::string("B"), axis(1), 2.0f);
    a.rawEmbeddings = history(c.mine, base, 0);
    b.rawEmbeddings = history(c.theirs, base, 100);
    b.updateCount = 4;
    a.mergeWith(b, std::nullopt);
    ASSERT_EQ(a.rawEmbeddings.size(), c.expected);
    if (c.newestFirst) {
      EXPECT_EQ(a.rawEmbeddings.front().segmentId(), uuid(100 + c.theirs - 1));
      EXPECT_TRUE(a.rawEmbeddings.front().timestamp() > a.rawEmbeddings.back().timestamp());
    } else {
      EXPECT_EQ(a.rawEmbeddings.front().segmentId(), uuid(0));
      EXPECT_EQ(a.rawEmbeddings.back().segmentId(), uuid(100 + c.theirs - 1));
    }
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.duration, 3.0f);
    EXPECT_EQ(a.updateCount, 5);
    EXPECT_EQ(b.rawEmbeddings.size(), static_cast<size_t>(c.theirs));
  }

  Speaker a(std::string("7"), std::string("A"), axis(0)), b(std::string("8"), std::string("B"), axis(1));
  a.mergeWith(b, std::string(""));
  EXPECT_EQ(a.name, "");
  EXPECT_EQ(a.toSendable().label(), "Speaker #7");
}

TEST(SpeakerTest, JsonRoundTripKeepsEveryValueExactly) {
  const auto created = SpeakerDate(std::chrono::nanoseconds(1797483690123456789LL));
  Speaker s(std::string("3"), std::string("Dana"), axis(0), 0.1f, created, created + 1234567ns, true);
  s.currentEmbedding = {0.1f, 1e-30f, -3.4028235e38f, 0.33333334f};  // stored as is, not renormalised
  s.updateCount = 61;
  s.rawEmbeddings = history(60, created);  // longer than the cap: stays 60
  const auto text = s.toJson();
  auto back = Speaker::fromJson(text);
  EXPECT_EQ(back->id, "3");
  EXPECT_EQ(back->name, "Dana");
  EXPECT_EQ(back->currentEmbedding, s.currentEmbedding);
  EXPECT_EQ(back->duration, 0.1f);
  EXPECT_EQ(back->createdAt, s.createdAt);
  EXPECT_EQ(back->updatedAt, s.updatedAt);
  EXPECT_EQ(back->updateCount, 61);
  EXPECT_TRUE(back->isPermanent);
  ASSERT_EQ(back->rawEmbeddings.size(), 60u);
  for (size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(back->rawEmbeddings[i].segmentId(), s.rawEmbeddings[i].segmentId());
    EXPECT_EQ(back->rawEmbeddings[i].embedding(), s.rawEmbeddings[i].embedding());
    EXPECT_EQ(back->rawEmbeddings[i].timestamp(), s.rawEmbeddings[i].timestamp());
  }
  EXPECT_EQ(back->toJson(), text);
  back->addRawEmbedding(RawEmbedding(uuid(77), axis(77), created));
  EXPECT_EQ(back->rawEmbeddings.size(), 60u);

  // Keys in their written order; lists of speakers read back the same.
  auto keys = platform::OrderedJson::parse(text);
  std::vector<std::string> order;
  for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                             "updateCount", "rawEmbeddings", "isPermanent"}));
  auto list = Speaker::listFromJson(Speaker::toJson({back, std::make_shared<Speaker>(s)}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->toJson(), text);

  // A raw embedding alone, unknown keys ignored, lower-case UUIDs read in the canonical case.
  auto raw = RawEmbedding::fromJson(
      R"({"segmentId":"0a1b2c3d-0000-4000-8000-00000000000f","embedding":[3,4],"timestamp":"2026-12-17T05:01:30Z","x":1})");
  EXPECT_EQ(raw.segmentId(), "0A1B2C3D-0000-4000-8000-00000000000F");
  EXPECT_EQ(raw.embedding(), (std::vector<float>{3, 4}));
}

TEST(SpeakerTest, ReadingFailsOnAMissingOrMalformedKey) {
  Speaker s(std::string("3"), std::string("Dana"), axis(0));
  s.rawEmbeddings = history(1, std::chrono::system_clock::now());
  const auto good = platform::OrderedJson::parse(s.toJson());
  for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                          "rawEmbeddings", "isPermanent"}) {
    auto missing = good;
    missing.erase(key);
    EXPECT_THROW(Speaker::fromJson(missing.dump()), platform::Error) << key;
  }
  for (const char* key : {"segmentId", "embedding", "timestamp"}) {
    auto missing = good;
    missing["rawEmbeddings"][0].erase(key);
    EXPECT_THROW(Speaker::fromJson(missing.dump()), platform::Error) << key;
  }
  struct Case {
    const char* key;
    platform::OrderedJson value;
  } wrong[] = {{"id", 3},
               {"currentEmbedding", platform::OrderedJson::array({1, "x"})},
               {"duration", "1"},
               {"createdAt", "yesterday"},
               {"updatedAt", "2026-12-17T05:01:30.1234567891Z"},
               {"createdAt", "1677-09-21T00:12:43Z"},  // before the nanosecond clock's first date
               {"updatedAt", "2262-04-11T23:47:17Z"},  // after its last
               {"updatedAt", "9999-12-31T23:59:59Z"},
               {"createdAt", "0000-01-01T00:00:00Z"},
               {"updateCount", 1.5},
               {"isPermanent", 1}};
  for (const auto& c : wrong) {
    auto bad = good;
    bad[c.key] = c.value;
    EXPECT_THROW(Speaker::fromJson(bad.dump()), platform::Error) << c.key << " " << c.value;
  }
  for (const char* date : {"1678-01-01T00:00:00Z", "2262-04-11T23:47:15Z"}) {
    auto edge = good;
    edge["createdAt"] = date;
    EXPECT_EQ(platform::OrderedJson::parse(Speaker::fromJson(edge.dump())->toJson())["createdAt"],
              std::string(date).insert(19, ".000000000"));
  }
  auto badId = good;
  badId["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
  EXPECT_THROW(Speaker::fromJson(badId.dump()), platform::Error);
  EXPECT_THROW(Speaker::fromJson("{"), platform::Error);
}

}  // namespace
}  // namespace auralith
