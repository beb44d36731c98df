// SpeakerManager: the streaming diarizer's in-memory database of voices, keyed by speaker id. For
// each embedding (256 values) with its speech time it answers with the known speaker the voice
// belongs to (and updates it) or creates a new one ("1", "2", …), so ids stay stable from chunk to
// chunk. Callers may preload known speakers (for example ones saved with Speaker::toJson), mark
// speakers permanent so that removals, resets and merges spare them, merge speakers, move a
// segment's embedding between speakers, remove speakers and query the database.
//
//   SpeakerManager db(0.84f, 0.56f, 1.0f, 2.0f);
//   auto speaker = db.assignSpeaker(embedding, 2.5f);  // null: too short to be a new voice
//
// Threading: any thread may call any operation. Queries take a shared lock together; changes take
// it alone. No operation calls another while holding the lock; predicates run under it and must
// not call the database. Speakers handed out stay shared: changing them outside is unguarded.
// The four thresholds are atomics: a caller may tune them while other threads diarize (each
// operation reads a threshold once).
// Errors: nothing throws; refusals are logged (category "SpeakerManager") and return none/false.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "platform/core/concurrency/read_write_lock.h"
#include <string>
#include <vector>

#include "speech/diarization/streaming/speakers/speaker.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

class SpeakerManager {
 public:
  static constexpr size_t embeddingSize = 256;

  struct Match {
    std::optional<std::string> id;
    float distance = std::numeric_limits<float>::infinity();
  };
  struct MatchingSpeaker {
    std::string id;
    float distance;
  };
  struct MergePair {
    std::string speakerToMerge;
    std::string destination;
    bool operator==(const MergePair&) const = default;
  };
  struct GlobalStats {
    int64_t totalSpeakers = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    int64_t speakersWithHistory = 0;
  };
  using Predicate = std::function<bool(const Speaker&)>;

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration);

  std::atomic<float> speakerThreshold;
  std::atomic<float> embeddingThreshold;
  std::atomic<float> minSpeechDuration;           // seconds
  std::atomic<float> minEmbeddingUpdateDuration;  // seconds; stored for callers

  void initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent);
  std::shared_ptr<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         std::optional<std::string> newName = std::nullopt);
  Match findSpeaker(const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<MatchingSpeaker> findMatchingSpeakers(const std::vector<float>& embedding,
                                                    std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const Predicate& where) const;
  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void mergeSpeaker(const std::string& source, const std::string& destination,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
  std::vector<MergePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                            bool excludeIfBothPermanent = true) const;
  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent = true);
  void removeSpeakersInactive(double forSeconds, bool keepIfPermanent = true);
  void removeSpeakers(const Predicate& where, bool keepIfPermanent);
  void removeSpeakers(const Predicate& where) { removeSpeakers(where, true); }
  bool hasSpeaker(const std::string& id) const;

  int64_t speakerCount() const;
  // Ids sorted by character code ("1", "10", "2").
  std::vector<std::string> speakerIds() const;
  std::vector<std::string> permanentSpeakerIds() const;
  std::map<std::string, std::shared_ptr<Speaker>> getAllSpeakers() const;
  std::vector<std::shared_ptr<Speaker>> getSpeakerList() const;
  std::shared_ptr<Speaker> getSpeaker(const std::string& id) const;
  // Copies the fields into the stored speaker (or a new one); the object itself is not kept.
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::vector<float>& currentEmbedding, float duration,
                     const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                     std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt, bool isPermanent);
  void reset(bool keepIfPermanent = false);
  void resetPermanentFlags();
  bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);
  // The ids (not the display names), as speakerIds() gives them.
  std::vector<std::string> getCurrentSpeakerNames() const;
  GlobalStats getGlobalSpeakerStats() const;

 private:
  // These run under the exclusive lock (removeWhere takes it).
  void updateExistingSpeaker(Speaker& speaker, const std::vector<float>& embedding, float duration, float distance);
  std::shared_ptr<Speaker> createNewSpeaker(const std::vector<float>& embedding, float duration,
                                            float distanceToClosest, bool isPermanent);
  void setPermanence(const std::string& id, bool permanent);
  std::string takeNextId();
  // Removes every speaker the predicate holds for (permanent ones spared when `keep`), logging
  // "Removing speaker <id>" + reason for each.
  void removeWhere(const Predicate& where, bool keep, const std::string& reason);
  void recountIdsFromMap();
  void noteNumericId(const std::string& id);
  std::vector<std::string> sortedIds(bool permanentOnly) const;

  AppLogger logger_{"SpeakerManager"};
  std::map<std::string, std::shared_ptr<Speaker>> speakerDatabase_;
  int64_t nextSpeakerId_ = 1;
  int64_t highestSpeakerId_ = 0;
  mutable platform::ReadWriteLock lock_;  // writers are not starved by a stream of readers
};

}  // namespace auralith
