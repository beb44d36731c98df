#include "speech/diarization/streaming/speakers/speaker_utilities.h"

#include <algorithm>
#include <cmath>

#include "platform/core/data/json.h"
#include "speech/diarization/streaming/speakers/embedding_math.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/vector/vdsp_operations.h"

namespace auralith::SpeakerUtilities {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int64_t kHistoryCapacity = 50;

const AppLogger& logger() {
  static const AppLogger instance("SpeakerUtilities");
  return instance;
}

std::string num(float v) { return platform::shortestDecimal(v); }

// Appends to a history as the list helpers do; the caller has checked the capacity.
HistoryAppend appended(std::vector<RawEmbedding> list, RawEmbedding entry, int64_t cap) {
  if (static_cast<int64_t>(list.size()) >= cap) list.erase(list.begin());
  list.push_back(std::move(entry));
  const bool recalc = list.size() >= 3;
  return {std::move(list), recalc};
}

}  // namespace

const AssignmentConfig AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::current = AssignmentConfig::macOS;

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(std::move(id)),
      name(name ? *name : "Speaker " + this->id),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) {
    logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
    return kInfinity;
  }
  const float d = embedding_math::dot(a, b);
  const float sa = embedding_math::sumOfSquares(a);
  const float sb = embedding_math::sumOfSquares(b);
  if (!(sa > 0) || !(sb > 0)) {
    logger().warning("Zero magnitude embedding detected");
    return kInfinity;
  }
  const float similarity =
      (std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f) ? d : d / (std::sqrt(sa) * std::sqrt(sb));
  if (similarity <= -1) return 2;
  if (std::isnan(similarity)) return similarity;
  return 1 - std::min(similarity, 1.0f);
}

bool validateEmbedding(const std::vector<float>& e, float minMagnitude) {
  if (e.empty()) {
    logger().error("Empty embedding");
    return false;
  }
  const float magnitude = std::sqrt(embedding_math::sumOfSquares(e));
  if (!(magnitude > minMagnitude)) {
    logger().warning("Low magnitude embedding: " + num(magnitude));
    return false;
  }
  for (float x : e)
    if (!std::isfinite(x)) {
      logger().error("Embedding contains NaN or Inf");
      return false;
    }
  return true;
}

AssignmentDecision shouldAssignSpeaker(float d, float t, const AssignmentConfig& c) {
  const float confidence = 1 - d;
  if (d < 0.2f) return {true, t >= c.minSpeakerDuration, confidence, "Very high confidence match"};
  if (d < c.maxDistanceForAssignment && t >= c.minSegmentDuration)
    return {true, t >= c.minSpeakerDuration && d <= c.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
  return {false, false, confidence, d < c.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(const std::vector<float>& e,
                                  const std::vector<std::shared_ptr<Speaker>>& candidates) {
  ClosestSpeaker best;
  for (const auto& c : candidates) {
    const float d = cosineDistance(e, c->currentEmbedding);
    if (d < best.distance) best = {c, d};
  }
  return best;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name, float t,
                                              const std::vector<float>& e, const AssignmentConfig& c) {
  if (!(t >= c.minSpeakerDuration))
    return SpeakerCreationFailure{"Duration " + num(t) + " < minimum " + num(c.minSpeakerDuration)};
  if (!validateEmbedding(e, 0.1f)) return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
  const auto now = std::chrono::system_clock::now();
  return SpeakerCreationParams(id, name, t, VDSPOperations::l2Normalize(e), now, now);
}

std::shared_ptr<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float t,
                                       const std::vector<float>& e, const AssignmentConfig& c) {
  auto result = validateSpeakerCreation(id, name, t, e, c);
  if (auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
    logger().error("Failed to create speaker: " + failure->reason);
    return nullptr;
  }
  const auto& p = std::get<SpeakerCreationParams>(result);
  return std::make_shared<Speaker>(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt);
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& c, const std::vector<float>& n, float a) {
  if (c.empty() || c.size() != n.size() || !validateEmbedding(n, 0.1f)) {
    logger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  const auto cn = VDSPOperations::l2Normalize(c);
  const auto nn = VDSPOperations::l2Normalize(n);
  std::vector<float> out(cn.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = a * cn[i] + (1 - a) * nn[i];
  return VDSPOperations::l2Normalize(out);
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& list) {
  if (list.empty() || list.front().empty()) return std::nullopt;
  const size_t D = list.front().size();
  std::vector<float> sum(D, 0.0f);
  size_t k = 0;
  for (const auto& e : list) {
    if (e.size() != D) continue;
    for (size_t i = 0; i < D; ++i) sum[i] += e[i];
    ++k;
  }
  for (auto& v : sum) v /= static_cast<float>(k);
  return VDSPOperations::l2Normalize(sum);
}

std::optional<HistoryAppend> addRawEmbedding(const std::vector<RawEmbedding>& list, const std::string& s,
                                             const std::vector<float>& e, SpeakerDate ts, int64_t cap) {
  if (cap < 1) {
    logger().error("Refusing a history capacity of " + std::to_string(cap) + " (at least 1)");
    return std::nullopt;
  }
  if (!validateEmbedding(e, 0.1f)) {
    logger().warning("Invalid embedding for segment " + s);
    return std::nullopt;
  }
  return appended(list, RawEmbedding(s, VDSPOperations::l2Normalize(e), ts), cap);
}

HistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const std::string& s) {
  auto it = std::find_if(list.begin(), list.end(), [&](const RawEmbedding& r) { return r.segmentId() == s; });
  if (it == list.end()) return {list, std::nullopt, false};
  std::vector<RawEmbedding> updated = list;
  RawEmbedding removed = *it;
  updated.erase(updated.begin() + (it - list.begin()));
  const bool notEmpty = !updated.empty();
  return {std::move(updated), std::move(removed), notEmpty};
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& m,
                                                            const std::vector<RawEmbedding>& r, float cd, float sd,
                                                            const std::vector<float>& e, const std::string& s, float a,
                                                            float md) {
  if (!(sd >= md)) return std::nullopt;
  if (!validateEmbedding(e, 0.1f)) return std::nullopt;
  const auto n = VDSPOperations::l2Normalize(e);
  auto history = appended(r, RawEmbedding(s, n, std::chrono::system_clock::now()), kHistoryCapacity);
  auto main = updateEmbedding(m, n, a);
  return SpeakerUpdateResult{std::move(main), std::move(history.updated), cd + sd, history.shouldRecalculate};
}

std::optional<MergedHistory> mergeSpeakers(const std::vector<RawEmbedding>& r1, float d1,
                                           const std::vector<RawEmbedding>& r2, float d2, int64_t cap) {
  if (cap < 0) {
    logger().error("Refusing a merge capacity of " + std::to_string(cap) + " (not negative)");
    return std::nullopt;
  }
  std::vector<RawEmbedding> all = r1;
  all.insert(all.end(), r2.begin(), r2.end());
  if (static_cast<int64_t>(all.size()) > cap) {
    std::stable_sort(all.begin(), all.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
    all.erase(all.begin() + cap, all.end());
  }
  std::vector<std::vector<float>> embeddings;
  for (const auto& x : all) embeddings.push_back(x.embedding());
  auto main = averageEmbeddings(embeddings);
  return MergedHistory{std::move(all), d1 + d2, std::move(main)};
}

}  // namespace auralith::SpeakerUtilities
