#include "speech/diarization/streaming/speakers/speaker_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "speech/diarization/streaming/speakers/speaker_utilities.h"
#include "speech/diarization/streaming/testing/vectors.h"
#include "speech/foundation/testing/log_capture.h"
#include "speech/foundation/vector/vdsp_operations.h"

namespace auralith {
namespace {

using streaming_testing::axis;
using streaming_testing::filled;
using streaming_testing::turned;
using Level = platform::SystemLog::Level;

SpeakerManager defaultDatabase() { return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f); }

std::shared_ptr<Speaker> known(const std::string& id, std::vector<float> embedding = axis(0), bool permanent = false) {
  auto s = std::make_shared<Speaker>(id, std::nullopt, embedding);
  s->isPermanent = permanent;
  return s;
}

bool logged(const testing::LogCapture& log, Level level, const std::string& message) {
  for (const auto& line : log.lines())
    if (line.category == "SpeakerManager" && line.type == level && line.message == message) return true;
  return false;
}

TEST(SpeakerManagerTest, AssignCreatesMatchesAndRefuses) {
  testing::LogCapture log;
  auto db = defaultDatabase();
  auto first = db.assignSpeaker(axis(0, 256, 3), 1.0f);  // exactly the least speech time
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, "1");
  EXPECT_EQ(first->name, "Speaker 1");
  EXPECT_EQ(first->rawEmbeddings.size(), 1u);
  EXPECT_TRUE(logged(log, Level::Info, "Created new speaker 1 (distance to closest: inf)"));

  EXPECT_EQ(db.assignSpeaker(axis(1), 0.99f), nullptr);
  EXPECT_TRUE(logged(log, Level::Debug, "Audio segment too short (0.99s) to create new speaker"));
  EXPECT_EQ(db.assignSpeaker(axis(1), 2.0f)->id, "2");
  EXPECT_TRUE(logged(log, Level::Info, "Created new speaker 2 (distance to closest: 1.0)"));

  for (size_t size : {255u, 257u}) {
    EXPECT_EQ(db.assignSpeaker(axis(0, size), 5.0f), nullptr);
    EXPECT_TRUE(logged(log, Level::Error, "Invalid embedding size: " + std::to_string(size)));
  }
  // A close voice updates speaker 1 (history, moving average, count, time).
  auto again = db.assignSpeaker(turned(0, 2, 0.3), 2.0f);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->rawEmbeddings.size(), 2u);
  EXPECT_EQ(first->updateCount, 2);
  EXPECT_FLOAT_EQ(first->duration, 3.0f);

  // All zeros never match; with enough speech it becomes a speaker without history.
  auto zero = db.assignSpeaker(filled(0), 2.0f);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->id, "3");
  EXPECT_TRUE(zero->rawEmbeddings.empty());
  EXPECT_EQ(db.speakerCount(), 3);
}

TEST(SpeakerManagerTest, ThresholdsAreStrictForAssignmentAndInclusiveForLookups) {
  auto db = defaultDatabase();
  db.assignSpeaker(axis(0), 2.0f);
  // axis(1) is at distance 1 from axis(0) exactly.
  db.speakerThreshold = 1.0f;
  EXPECT_EQ(db.findSpeaker(axis(1)).id, std::optional<std::string>("1"));
  EXPECT_EQ(db.findSpeaker(axis(1)).distance, 1.0f);
  EXPECT_EQ(db.findMatchingSpeakers(axis(1)).size(), 1u);
  EXPECT_EQ(db.assignSpeaker(axis(1), 2.0f)->id, "2");  // at the threshold: a new speaker

  // A match exactly at the embedding threshold adds time without touching the embeddings.
  auto fresh = SpeakerManager(1.5f, 1.0f, 1.0f, 2.0f);
  auto s = fresh.assignSpeaker(axis(0), 2.0f);
  const auto embedding = s->currentEmbedding;
  s->updatedAt = SpeakerDate{};
  EXPECT_EQ(fresh.assignSpeaker(axis(1), 0.5f), s);
  EXPECT_FLOAT_EQ(s->duration, 2.5f);
  EXPECT_EQ(s->currentEmbedding, embedding);
  EXPECT_EQ(s->rawEmbeddings.size(), 1u);
  EXPECT_EQ(s->updateCount, 1);
  EXPECT_NE(s->updatedAt, SpeakerDate{});

  fresh.assignSpeaker(streaming_testing::turned(0, 3, 0.5), 2.0f);  // updates speaker 1
  fresh.upsertSpeaker("2", streaming_testing::turned(0, 2, 0.2), 1, {}, 1, std::nullopt, std::nullopt, false);
  auto sorted = fresh.findMatchingSpeakers(axis(0), 2.0f);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_LE(sorted[0].distance, sorted[1].distance);
  EXPECT_TRUE(fresh.findMatchingSpeakers(axis(1), 0.5f).empty());
  EXPECT_FALSE(fresh.findSpeaker(axis(1), 0.5f).id.has_value());
}

TEST(SpeakerManagerTest, KnownSpeakersByMode) {
  {
    testing::LogCapture log;
    auto db = defaultDatabase();
    db.initializeKnownSpeakers({known("1"), known("5"), known("Anna"), known("bad", axis(0, 10))},
                               SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(logged(log, Level::Error, "Skipping speaker bad - invalid embedding size: 10"));
    EXPECT_TRUE(logged(log, Level::Info, "Initialized known speaker: Anna with 0 raw embeddings"));
    EXPECT_TRUE(logged(log, Level::Info, "Initialized with 3 known speakers, next ID will be: 6"));
    EXPECT_EQ(db.assignSpeaker(axis(7), 2.0f)->id, "6");
  }
  {
    testing::LogCapture log;
    auto db = defaultDatabase();
    for (int k = 0; k < 4; ++k) db.assignSpeaker(axis(k), 2.0f);
    db.initializeKnownSpeakers({known("2", axis(9))}, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(logged(log, Level::Error, "Speaker 2 is already initialized. Skipping new speaker."));
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, axis(1));
    EXPECT_EQ(db.assignSpeaker(axis(20), 2.0f)->id, "5");
  }
  for (bool preserve : {true, false}) {
    testing::LogCapture log;
    auto db = defaultDatabase();
    db.initializeKnownSpeakers({known("3", axis(0), true), known("4", axis(1))}, SpeakerInitializationMode::skip, true);
    auto replacement = known("3", axis(2));
    db.initializeKnownSpeakers({replacement}, SpeakerInitializationMode::reset, preserve);
    EXPECT_TRUE(logged(log, Level::Info, "Speaker database reset"));
    EXPECT_FALSE(db.hasSpeaker("4"));
    if (preserve) {
      EXPECT_TRUE(logged(log, Level::Error, "Failed to overwrite Speaker 3 because it is permanent. Skipping"));
      EXPECT_EQ(db.getSpeaker("3")->currentEmbedding, axis(0));
    } else {
      EXPECT_EQ(db.getSpeaker("3"), replacement);
    }
  }
  {
    testing::LogCapture log;
    auto db = defaultDatabase();
    auto old = known("1", axis(0));
    old->rawEmbeddings.emplace_back("00000000-0000-4000-8000-000000000001", axis(0), std::chrono::system_clock::now());
    db.initializeKnownSpeakers({old}, SpeakerInitializationMode::skip, true);
    auto incoming = std::make_shared<Speaker>(std::string("1"), std::string("Ann"), axis(1));
    incoming->rawEmbeddings.emplace_back("00000000-0000-4000-8000-000000000002", axis(1),
                                         std::chrono::system_clock::now());
    db.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(logged(log, Level::Error, "Speaker 1 is already initialized. Merging with old speaker."));
    EXPECT_EQ(db.getSpeaker("1"), old);
    EXPECT_EQ(old->name, "Ann");
    EXPECT_EQ(old->rawEmbeddings.size(), 2u);
    old->isPermanent = true;
    db.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(logged(log, Level::Error,
                       "Failed to merge Speaker 1 into Speaker 1 because the existing speaker is permanent. Skipping"));
    db.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::overwrite, false);
    EXPECT_TRUE(logged(log, Level::Error, "Speaker 1 is already initialized. Overwriting old speaker."));
    EXPECT_EQ(db.getSpeaker("1"), incoming);
  }
}

TEST(SpeakerManagerTest, PermanenceMergesAndPairs) {
  testing::LogCapture log;
  auto db = defaultDatabase();
  db.initializeKnownSpeakers({known("1", axis(0)), known("2", turned(0, 1, 0.1)), known("3", axis(5))},
                             SpeakerInitializationMode::skip, true);
  db.makeSpeakerPermanent("1");
  db.makeSpeakerPermanent("9");
  db.revokePermanence("9");
  EXPECT_TRUE(logged(log, Level::Info, "Marking speaker 1 as permanent."));
  EXPECT_TRUE(logged(log, Level::Error, "Failed to mark speaker 9 as permanent (speaker not found)."));
  EXPECT_TRUE(logged(log, Level::Error, "Failed to revoke permanence from speaker 9 (speaker not found)."));
  EXPECT_EQ(db.permanentSpeakerIds(), std::vector<std::string>{"1"});

  // The permanent one is the destination whichever comes first.
  EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergePair>{{"2", "1"}}));
  db.makeSpeakerPermanent("2");
  EXPECT_TRUE(db.findMergeablePairs(std::nullopt, true).empty());
  EXPECT_TRUE(logged(log, Level::Info, "findMergeablePairs: Skipping 1 and 2 as both are permanent"));
  db.revokePermanence("1");
  EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergePair>{{"1", "2"}}));
  db.revokePermanence("2");
  EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergePair>{{"2", "1"}}));

  db.getSpeaker("2")->duration = 4;
  db.makeSpeakerPermanent("2");
  db.mergeSpeaker("2", "2");
  db.mergeSpeaker("2", "1", std::nullopt, true);
  EXPECT_TRUE(db.hasSpeaker("2"));
  db.mergeSpeaker("2", "1", std::nullopt, false);
  EXPECT_FALSE(db.hasSpeaker("2"));
  EXPECT_EQ(db.getSpeaker("1")->duration, 4);
  EXPECT_EQ(db.getSpeaker("1")->name, "1");
  db.resetPermanentFlags();
  EXPECT_TRUE(db.permanentSpeakerIds().empty());
}

TEST(SpeakerManagerTest, RemovalsUpsertsResetsAndQueries) {
  testing::LogCapture log;
  auto db = defaultDatabase();
  db.initializeKnownSpeakers({known("1"), known("2", axis(1), true), known("10", axis(2))},
                             SpeakerInitializationMode::skip, true);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(db.getCurrentSpeakerNames(), db.speakerIds());

  db.removeSpeaker("2");
  db.removeSpeaker("7");
  EXPECT_TRUE(logged(log, Level::Error, "Failed to remove speaker: 2 (Speaker is permanent)"));
  EXPECT_TRUE(logged(log, Level::Error, "Failed to remove speaker: 7 (Speaker not found)"));

  const auto cut = std::chrono::system_clock::now() - std::chrono::hours(1);
  db.getSpeaker("1")->updatedAt = cut;
  db.getSpeaker("10")->updatedAt = cut - std::chrono::seconds(1);
  db.getSpeaker("2")->updatedAt = cut - std::chrono::seconds(1);
  db.removeSpeakersInactive(cut);
  EXPECT_TRUE(logged(log, Level::Info, "Removing speaker 10 due to inactivity"));
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "2"}));
  db.removeSpeakers([](const Speaker&) { return true; });
  EXPECT_TRUE(logged(log, Level::Info, "Removing speaker 1 based on predicate"));
  EXPECT_EQ(db.speakerIds(), std::vector<std::string>{"2"});
  EXPECT_EQ(db.assignSpeaker(axis(30), 2.0f)->id, "11");  // removed ids are not reused

  db.upsertSpeaker("12", axis(3, 256, 4), 1, {}, 3, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(logged(log, Level::Info, "Inserted new speaker: 12"));
  EXPECT_EQ(db.getSpeaker("12")->name, "12");
  EXPECT_EQ(db.getSpeaker("12")->currentEmbedding, axis(3));
  db.upsertSpeaker("Anna", axis(4), 1, {}, 1, std::nullopt, std::nullopt, false);
  db.upsertSpeaker("2", axis(5, 256, 2), 9, {}, 7, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(logged(log, Level::Info, "Updated existing speaker: 2"));
  EXPECT_TRUE(db.getSpeaker("2")->isPermanent);
  EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, axis(5, 256, 2));  // stored as given
  EXPECT_EQ(db.assignSpeaker(axis(40), 2.0f)->id, "13");

  db.makeSpeakerPermanent("Anna");
  db.reset(true);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2", "Anna"}));
  EXPECT_EQ(db.assignSpeaker(axis(41), 2.0f)->id, "3");
  db.reset(false);
  EXPECT_EQ(db.speakerCount(), 0);
  EXPECT_EQ(db.assignSpeaker(axis(42), 2.0f)->id, "1");
}

TEST(SpeakerManagerTest, SegmentReassignmentAndStatistics) {
  testing::LogCapture log;
  auto db = defaultDatabase();
  auto a = db.assignSpeaker(axis(0), 2.0f);
  auto b = db.assignSpeaker(axis(1), 3.0f);
  const auto segment = a->rawEmbeddings.front().segmentId();
  const auto aMain = a->currentEmbedding, bMain = b->currentEmbedding;
  EXPECT_FALSE(db.reassignSegment(segment, "1", "9"));
  EXPECT_TRUE(logged(log, Level::Error, "One or both speakers not found: from=1, to=9"));
  EXPECT_FALSE(db.reassignSegment("00000000-0000-4000-8000-000000000000", "1", "2"));
  EXPECT_TRUE(logged(log, Level::Error, "Segment 00000000-0000-4000-8000-000000000000 not found in speaker 1"));
  EXPECT_TRUE(db.reassignSegment(segment, "1", "2"));
  EXPECT_TRUE(logged(log, Level::Info, "✅ Reassigned segment " + segment + " from 1 to 2"));
  EXPECT_TRUE(a->rawEmbeddings.empty());
  EXPECT_EQ(b->rawEmbeddings.back().segmentId(), segment);
  EXPECT_EQ(a->currentEmbedding, aMain);
  EXPECT_EQ(b->currentEmbedding, bMain);
  EXPECT_EQ(a->duration, 2.0f);

  EXPECT_EQ(defaultDatabase().getGlobalSpeakerStats().totalSpeakers, 0);
  a->updateCount = 30;
  b->updateCount = 2;
  auto stats = db.getGlobalSpeakerStats();
  EXPECT_EQ(stats.totalSpeakers, 2);
  EXPECT_EQ(stats.totalDuration, 5.0f);
  EXPECT_EQ(stats.averageConfidence, 1.0f);
  EXPECT_EQ(stats.speakersWithHistory, 1);
  EXPECT_TRUE(
      logged(log, Level::Info, "Global stats - Speakers: 2, Duration: 5.0s, Avg confidence: 1.60, With history: 1"));
}

TEST(SpeakerManagerTest, ACounterAtTheTopOfTheRangeNeverReusesAnId) {
  auto db = defaultDatabase();
  db.upsertSpeaker("9223372036854775807", axis(0), 1, {}, 1, std::nullopt, std::nullopt, false);
  auto next = db.assignSpeaker(axis(1), 2.0f);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->id, "1");
  EXPECT_EQ(db.assignSpeaker(axis(2), 2.0f)->id, "2");
  EXPECT_EQ(db.speakerCount(), 3);
}

// Readers and writers at once: matching, loading, merging, removing and querying from several
// threads leave a consistent database (run under the thread sanitizer in CI).
TEST(SpeakerManagerTest, ConcurrentReadersAndWriters) {
  SpeakerManager db(0.3f, 0.2f, 1.0f, 2.0f);
  constexpr int kWriters = 3, kRounds = 60;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        if (db.assignSpeaker(axis(w * kRounds + r), 2.0f)) created.fetch_add(1);
        db.assignSpeaker(axis(w * kRounds + r, 256, 2), 1.0f);  // matches, updates under the lock
        if (r % 10 == 0)
          db.initializeKnownSpeakers({known("k" + std::to_string(w) + "-" + std::to_string(r), axis(200))},
                                     SpeakerInitializationMode::skip, true);
        if (r % 15 == 0) db.makeSpeakerPermanent(std::to_string(r + 1));
      }
    });
  std::atomic<bool> done{false};
  for (int q = 0; q < 2; ++q)
    threads.emplace_back([&] {
      while (!done.load()) {
        for (const auto& s : db.getSpeakerList()) (void)s->id;
        (void)db.findSpeaker(axis(3));
        (void)db.findMatchingSpeakers(axis(4));
        (void)db.findMergeablePairs();
        (void)db.getGlobalSpeakerStats();
        (void)db.speakerIds();
      }
    });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(created.load(), kWriters * kRounds);
  const auto all = db.getAllSpeakers();
  for (const auto& [id, s] : all) EXPECT_EQ(id, s->id);
  int numeric = 0;
  for (const auto& [id, s] : all) numeric += numericSpeakerId(id).has_value();
  EXPECT_EQ(numeric, kWriters * kRounds);  // every created id is distinct
  db.removeSpeakers([](const Speaker& s) { return s.id[0] == 'k'; }, false);
  EXPECT_EQ(db.speakerCount(), kWriters * kRounds);
}

// A caller tunes the thresholds while another thread diarizes (a data race on plain fields before;
// the thread sanitizer in CI sees it).
TEST(SpeakerManagerTest, ThresholdsChangeWhileAssigning) {
  SpeakerManager db(0.3f, 0.2f, 1.0f, 2.0f);
  std::atomic<bool> done{false};
  std::thread tuner([&] {
    for (int i = 0; !done.load(); ++i) {
      db.speakerThreshold = i % 2 ? 0.3f : 0.5f;
      db.embeddingThreshold = i % 2 ? 0.2f : 0.1f;
      db.minSpeechDuration = i % 2 ? 1.0f : 1.5f;
      db.minEmbeddingUpdateDuration = i % 2 ? 2.0f : 3.0f;
    }
  });
  int assigned = 0;
  for (int r = 0; r < 100; ++r) {
    assigned += db.assignSpeaker(axis(r % 50), 2.0f) != nullptr;  // 2 s: always long enough
    (void)db.findSpeaker(axis(r % 50));
    (void)db.findMergeablePairs();
  }
  done = true;
  tuner.join();
  EXPECT_EQ(assigned, 100);
  EXPECT_EQ(db.speakerCount(), 50);
}

}  // namespace
}  // namespace auralith
