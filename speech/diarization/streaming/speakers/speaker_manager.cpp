#include "speech/diarization/streaming/speakers/speaker_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "platform/core/data/json.h"
#include "platform/core/data/uuid.h"
#include "speech/diarization/streaming/speakers/embedding_math.h"
#include "speech/diarization/streaming/speakers/speaker_utilities.h"
#include "speech/foundation/vector/vdsp_operations.h"

namespace auralith {

namespace {

using Clock = std::chrono::system_clock;
constexpr int64_t kMaxId = std::numeric_limits<int64_t>::max();

std::string num(float v) { return platform::shortestDecimal(v); }
int64_t successor(int64_t v) { return v == kMaxId ? kMaxId : v + 1; }

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

void SpeakerManager::noteNumericId(const std::string& id) {
  if (auto g = numericSpeakerId(id)) {
    highestSpeakerId_ = std::max(highestSpeakerId_, *g);
    nextSpeakerId_ = std::max(nextSpeakerId_, successor(*g));
  }
}

void SpeakerManager::recountIdsFromMap() {
  int64_t highest = 0;
  for (const auto& [id, s] : speakerDatabase_)
    if (auto g = numericSpeakerId(id)) highest = std::max(highest, *g);
  highestSpeakerId_ = highest;
  nextSpeakerId_ = successor(highest);
}

// The counter's id, or, once the counter has run to the top of the range and that id is taken,
// the smallest positive number not in use.
std::string SpeakerManager::takeNextId() {
  std::string id = std::to_string(nextSpeakerId_);
  if (speakerDatabase_.count(id)) {
    for (int64_t n = 1;; ++n) {
      id = std::to_string(n);
      if (!speakerDatabase_.count(id)) break;
    }
  }
  highestSpeakerId_ = std::max(highestSpeakerId_, nextSpeakerId_);
  nextSpeakerId_ = successor(nextSpeakerId_);
  return id;
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers,
                                             SpeakerInitializationMode mode, bool keep) {
  if (mode == SpeakerInitializationMode::reset) reset(keep);
  std::unique_lock guard(lock_);
  for (const auto& s : speakers) {
    if (s->currentEmbedding.size() != embeddingSize) {
      logger_.error("Skipping speaker " + s->id +
                    " - invalid embedding size: " + std::to_string(s->currentEmbedding.size()));
      continue;
    }
    auto it = speakerDatabase_.find(s->id);
    if (it != speakerDatabase_.end()) {
      Speaker& old = *it->second;
      switch (mode) {
        case SpeakerInitializationMode::reset:
        case SpeakerInitializationMode::overwrite:
          if (old.isPermanent && keep) {
            logger_.error("Failed to overwrite Speaker " + s->id + " because it is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + s->id + " is already initialized. Overwriting old speaker.");
          it->second = s;
          break;
        case SpeakerInitializationMode::merge:
          if (old.isPermanent && keep) {
            logger_.error("Failed to merge Speaker " + s->id + " into Speaker " + old.id +
                          " because the existing speaker is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + s->id + " is already initialized. Merging with old speaker.");
          old.mergeWith(*s, s->name);
          break;
        case SpeakerInitializationMode::skip:
          logger_.error("Speaker " + s->id + " is already initialized. Skipping new speaker.");
          continue;
      }
    } else {
      speakerDatabase_.emplace(s->id, s);
    }
    logger_.info("Initialized known speaker: " + s->id + " with " + std::to_string(s->rawEmbeddings.size()) +
                 " raw embeddings");
  }
  recountIdsFromMap();
  logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

std::shared_ptr<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float d, float,
                                                       std::optional<float> threshold, std::optional<std::string>) {
  if (embedding.size() != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return nullptr;
  }
  const auto n = VDSPOperations::l2Normalize(embedding);
  const float T = threshold ? *threshold : speakerThreshold.load();
  std::unique_lock guard(lock_);
  std::shared_ptr<Speaker> best;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (const auto& [id, s] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(n, s->currentEmbedding);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = s;
    }
  }
  if (best && bestDistance < T) {
    updateExistingSpeaker(*best, n, d, bestDistance);
    return best;
  }
  if (d >= minSpeechDuration.load()) return createNewSpeaker(n, d, bestDistance, false);
  logger_.debug("Audio segment too short (" + num(d) + "s) to create new speaker");
  return nullptr;
}

void SpeakerManager::updateExistingSpeaker(Speaker& speaker, const std::vector<float>& n, float d, float x) {
  if (x < embeddingThreshold.load()) {
    if (embedding_math::sumOfSquares(n) > 0.01f) speaker.updateMainEmbedding(d, n, platform::randomUuid(), 0.9f);
  } else {
    speaker.duration += d;
    speaker.updatedAt = Clock::now();
  }
}

std::shared_ptr<Speaker> SpeakerManager::createNewSpeaker(const std::vector<float>& embedding, float d, float x,
                                                          bool isPermanent) {
  const auto n = VDSPOperations::l2Normalize(embedding);
  const std::string id = takeNextId();
  const auto now = Clock::now();
  auto speaker = std::make_shared<Speaker>(id, "Speaker " + id, n, d, now, now, isPermanent);
  speaker->addRawEmbedding(RawEmbedding(platform::randomUuid(), n, now));
  speakerDatabase_[id] = speaker;
  logger_.info("Created new speaker " + id + " (distance to closest: " + num(x) + ")");
  return speaker;
}

SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& e, std::optional<float> t) const {
  const float T = t ? *t : speakerThreshold.load();
  std::shared_lock guard(lock_);
  Match best;
  std::optional<std::string> bestId;
  for (const auto& [id, s] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(e, s->currentEmbedding);
    if (distance < best.distance) {
      best.distance = distance;
      bestId = id;
    }
  }
  if (bestId && best.distance <= T) return {bestId, best.distance};
  return {};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(const std::vector<float>& e,
                                                                                  std::optional<float> t) const {
  const float T = t ? *t : speakerThreshold.load();
  std::vector<MatchingSpeaker> out;
  {
    std::shared_lock guard(lock_);
    for (const auto& [id, s] : speakerDatabase_) {
      const float distance = SpeakerUtilities::cosineDistance(e, s->currentEmbedding);
      if (distance <= T) out.push_back({id, distance});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
  return out;
}

std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& where) const {
  std::shared_lock guard(lock_);
  std::vector<std::string> out;
  for (const auto& [id, s] : speakerDatabase_)
    if (where(*s)) out.push_back(id);
  return out;
}

void SpeakerManager::setPermanence(const std::string& id, bool permanent) {
  std::unique_lock guard(lock_);
  auto it = speakerDatabase_.find(id);
  if (it == speakerDatabase_.end()) {
    logger_.warning(permanent ? "Failed to mark speaker " + id + " as permanent (speaker not found)."
                              : "Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info(permanent ? "Marking speaker " + id + " as permanent." : "Revoking permanence from speaker " + id + ".");
  it->second->isPermanent = permanent;
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) { setPermanence(id, true); }
void SpeakerManager::revokePermanence(const std::string& id) { setPermanence(id, false); }

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  if (source == destination) return;
  std::unique_lock guard(lock_);
  auto from = speakerDatabase_.find(source);
  auto to = speakerDatabase_.find(destination);
  if (from == speakerDatabase_.end() || to == speakerDatabase_.end()) return;
  if (stopIfPermanent && from->second->isPermanent) return;
  to->second->mergeWith(*from->second, mergedName);
  speakerDatabase_.erase(from);
}

std::vector<SpeakerManager::MergePair> SpeakerManager::findMergeablePairs(std::optional<float> t,
                                                                          bool excludeIfBothPermanent) const {
  const float T = t ? *t : speakerThreshold.load();
  std::shared_lock guard(lock_);
  std::vector<const Speaker*> speakers;
  for (const auto& [id, s] : speakerDatabase_) speakers.push_back(s.get());
  std::vector<MergePair> out;
  for (size_t i = 0; i < speakers.size(); ++i)
    for (size_t j = i + 1; j < speakers.size(); ++j) {
      const Speaker& first = *speakers[i];
      const Speaker& second = *speakers[j];
      if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + first.id + " and " + second.id + " as both are permanent");
        continue;
      }
      if (SpeakerUtilities::cosineDistance(first.currentEmbedding, second.currentEmbedding) < T) {
        if (second.isPermanent) out.push_back({first.id, second.id});
        else out.push_back({second.id, first.id});
      }
    }
  return out;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keep) {
  std::unique_lock guard(lock_);
  auto it = speakerDatabase_.find(id);
  if (keep && it != speakerDatabase_.end() && it->second->isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (it == speakerDatabase_.end()) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  speakerDatabase_.erase(it);
  logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeWhere(const Predicate& where, bool keep, const std::string& reason) {
  std::unique_lock guard(lock_);
  for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
    if (where(*it->second) && !(keep && it->second->isPermanent)) {
      logger_.info("Removing speaker " + it->first + reason);
      it = speakerDatabase_.erase(it);
    } else {
      ++it;
    }
  }
}

void SpeakerManager::removeSpeakersInactive(SpeakerDate since, bool keep) {
  removeWhere([since](const Speaker& s) { return s.updatedAt < since; }, keep, " due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double forSeconds, bool keep) {
  const auto since =
      Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(forSeconds));
  removeSpeakersInactive(since, keep);
}

void SpeakerManager::removeSpeakers(const Predicate& where, bool keep) {
  removeWhere(where, keep, " based on predicate");
}

bool SpeakerManager::hasSpeaker(const std::string& id) const {
  std::shared_lock guard(lock_);
  return speakerDatabase_.count(id) > 0;
}

int64_t SpeakerManager::speakerCount() const {
  std::shared_lock guard(lock_);
  return static_cast<int64_t>(speakerDatabase_.size());
}

std::vector<std::string> SpeakerManager::sortedIds(bool permanentOnly) const {
  std::shared_lock guard(lock_);
  std::vector<std::string> out;
  for (const auto& [id, s] : speakerDatabase_)
    if (!permanentOnly || s->isPermanent) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SpeakerManager::speakerIds() const { return sortedIds(false); }
std::vector<std::string> SpeakerManager::permanentSpeakerIds() const { return sortedIds(true); }
std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const { return sortedIds(false); }

std::map<std::string, std::shared_ptr<Speaker>> SpeakerManager::getAllSpeakers() const {
  std::shared_lock guard(lock_);
  return speakerDatabase_;
}

std::vector<std::shared_ptr<Speaker>> SpeakerManager::getSpeakerList() const {
  std::shared_lock guard(lock_);
  std::vector<std::shared_ptr<Speaker>> out;
  for (const auto& [id, s] : speakerDatabase_) out.push_back(s);
  return out;
}

std::shared_ptr<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  std::shared_lock guard(lock_);
  auto it = speakerDatabase_.find(id);
  return it == speakerDatabase_.end() ? nullptr : it->second;
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
  upsertSpeaker(s.id, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt, s.updatedAt,
                s.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::vector<float>& c, float d,
                                   const std::vector<RawEmbedding>& r, int64_t u, std::optional<SpeakerDate> ca,
                                   std::optional<SpeakerDate> ua, bool p) {
  std::unique_lock guard(lock_);
  const auto now = Clock::now();
  auto it = speakerDatabase_.find(id);
  if (it != speakerDatabase_.end()) {
    Speaker& s = *it->second;
    s.currentEmbedding = c;
    s.duration = d;
    s.rawEmbeddings = r;
    s.updateCount = u;
    s.updatedAt = ua ? *ua : now;
    s.isPermanent = p || s.isPermanent;
    logger_.info("Updated existing speaker: " + id);
    return;
  }
  auto s = std::make_shared<Speaker>(id, std::nullopt, c, d, ca ? *ca : now, ua ? *ua : now);
  s->isPermanent = p;
  s->rawEmbeddings = r;
  s->updateCount = u;
  speakerDatabase_[id] = s;
  noteNumericId(id);
  logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::reset(bool keep) {
  std::unique_lock guard(lock_);
  if (keep) {
    std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second->isPermanent; });
    recountIdsFromMap();
  } else {
    speakerDatabase_.clear();
    nextSpeakerId_ = 1;
    highestSpeakerId_ = 0;
  }
  logger_.info("Speaker database reset");
}

void SpeakerManager::resetPermanentFlags() {
  std::unique_lock guard(lock_);
  for (auto& [id, s] : speakerDatabase_) s->isPermanent = false;
}

bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
  std::unique_lock guard(lock_);
  auto a = speakerDatabase_.find(from);
  auto b = speakerDatabase_.find(to);
  if (a == speakerDatabase_.end() || b == speakerDatabase_.end()) {
    logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  auto& history = a->second->rawEmbeddings;
  auto it =
      std::find_if(history.begin(), history.end(), [&](const RawEmbedding& r) { return r.segmentId() == segmentId; });
  if (it == history.end()) {
    logger_.warning("Segment " + segmentId + " not found in speaker " + from);
    return false;
  }
  RawEmbedding moved = *it;
  history.erase(it);
  b->second->rawEmbeddings.push_back(std::move(moved));
  logger_.info("✅ Reassigned segment " + segmentId + " from " + from + " to " + to);
  return true;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
  std::shared_lock guard(lock_);
  if (speakerDatabase_.empty()) return {};
  const auto n = static_cast<int64_t>(speakerDatabase_.size());
  float total = 0;
  int64_t updates = 0, withHistory = 0;
  for (const auto& [id, s] : speakerDatabase_) {
    total += s->duration;
    updates += s->updateCount;
    if (!s->rawEmbeddings.empty()) ++withHistory;
  }
  const float a = static_cast<float>(updates) / static_cast<float>(n) / 10.0f;
  char line[160];
  std::snprintf(line, sizeof line,
                "Global stats - Speakers: %" PRId64 ", Duration: %.1fs, Avg confidence: %.2f, With history: %" PRId64,
                n, static_cast<double>(total), static_cast<double>(a), withHistory);
  logger_.info(line);
  return {n, total, std::min(a, 1.0f), withHistory};
}

}  // namespace auralith
