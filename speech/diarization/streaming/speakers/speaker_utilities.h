// SpeakerUtilities: stateless helpers for speaker embeddings and records: the cosine distance every
// speaker match is made with, embedding quality checks, a rule-based assignment decision with two
// tuned presets, validated speaker creation, and list-based history operations (append with a cap,
// removal, update with a segment, merge) that work on plain values instead of Speaker objects.
//
// Refusals are reported by a log line (category "SpeakerUtilities") and the result; nothing throws.
// Threading: any thread, concurrently.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "speech/diarization/streaming/speakers/speaker.h"

namespace auralith::SpeakerUtilities {

struct AssignmentConfig {
  float maxDistanceForAssignment;
  float maxDistanceForUpdate;
  float minSpeakerDuration;  // seconds
  float minSegmentDuration;  // seconds

  static const AssignmentConfig macOS;
  static const AssignmentConfig iOS;
  // The preset of the desktop this runs on (the macOS one).
  static const AssignmentConfig current;
};

struct AssignmentDecision {
  bool shouldAssign;
  bool shouldUpdate;
  float confidence;
  std::string reason;
};

struct SpeakerCreationParams {
  // An absent name becomes "Speaker " + id.
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        SpeakerDate createdAt, SpeakerDate updatedAt);
  std::string id;
  std::string name;
  float duration;
  std::vector<float> embedding;
  SpeakerDate createdAt;
  SpeakerDate updatedAt;
};

struct SpeakerCreationFailure {
  std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration;
  bool shouldRecalculate;
};

struct ClosestSpeaker {
  std::shared_ptr<Speaker> speaker;
  float distance = std::numeric_limits<float>::infinity();
};

struct HistoryAppend {
  std::vector<RawEmbedding> updated;
  bool shouldRecalculate;
};

struct HistoryRemoval {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate;
};

struct MergedHistory {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration;
  std::optional<std::vector<float>> newMainEmbedding;
};

// 1 − cosine similarity clamped to [−1, 1]: 0 (same direction) to 2 (opposite); +∞ for vectors
// that cannot be compared (different or zero lengths, a zero vector).
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
// Not empty, magnitude strictly above `minMagnitude`, every value finite.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
// The first candidate at the smallest distance; none and +∞ when nothing compares.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding,
                                  const std::vector<std::shared_ptr<Speaker>>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config);
std::shared_ptr<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                       const std::vector<float>& embedding, const AssignmentConfig& config);
// alpha is the weight of the current embedding.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& fresh,
                                                  float alpha);
// Appends the normalised embedding, dropping the first entry when the list holds `maxCapacity` or
// more. A capacity below 1 is refused (logged, none).
std::optional<HistoryAppend> addRawEmbedding(const std::vector<RawEmbedding>& list, const std::string& segmentId,
                                             const std::vector<float>& embedding, SpeakerDate timestamp,
                                             int64_t maxCapacity);
HistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const std::string& segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            const std::string& segmentId, float alpha,
                                                            float minSegmentDuration);
// Both histories, cut to the `maxCapacity` newest (newest first) when longer. A negative capacity
// is refused (logged, none).
std::optional<MergedHistory> mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                           int64_t maxCapacity);
// The normalised mean of the embeddings as long as the first; none for an empty list or first.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace auralith::SpeakerUtilities
