#include "speech/diarization/offline/reconstruction/offline_reconstruction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "speech/diarization/offline/core/diarization_log.h"

namespace auralith {

namespace {

struct Accumulator {
  double start, end, scoreSum;
  int64_t frameCount;
};

std::vector<float> toFloats(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

void sortByStart(std::vector<TimedSpeakerSegment>& s) {
  std::stable_sort(s.begin(), s.end(),
                   [](const auto& a, const auto& b) { return a.startTimeSeconds < b.startTimeSeconds; });
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& seg, const std::vector<std::vector<int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, double audioEndSeconds) const {
  if (seg.numChunks < 1 || seg.numFrames < 1 || !(seg.frameDuration > 0)) return {};
  const double fd = seg.frameDuration;
  const int64_t K = std::max<int64_t>(1, static_cast<int64_t>(centroids.size()));
  const double gap = std::max(config_.segmentation.minDurationOff, config_.postProcessing.minGapDurationSeconds);

  double maxEnd = -INFINITY;
  for (double offset : seg.chunkOffsets) maxEnd = std::max(maxEnd, offset + fd * static_cast<double>(seg.numFrames));
  const int64_t F = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(maxEnd / fd)));

  std::vector<double> S(F * K, 0.0), N(F * K, 0.0), A(F, 0.0), C(F, 0.0);
  const int64_t chunks = std::min<int64_t>(seg.numChunks, static_cast<int64_t>(seg.speakerWeights.size()));
  std::vector<double> m(K);
  for (int64_t i = 0; i < chunks; ++i) {
    const auto& weights = seg.speakerWeights[i];
    if (weights.empty()) continue;
    const std::vector<int64_t> none;
    const auto& assigned = i < static_cast<int64_t>(hardClusters.size()) ? hardClusters[i] : none;
    const double offset = i < static_cast<int64_t>(seg.chunkOffsets.size()) ? seg.chunkOffsets[i] : 0.0;
    for (size_t f = 0; f < weights.size(); ++f) {
      const auto& row = weights[f];
      const int64_t g = std::clamp<int64_t>(std::llround((offset + fd * static_cast<double>(f)) / fd), 0, F - 1);
      std::fill(m.begin(), m.end(), 0.0);
      for (size_t s = 0; s < row.size() && s < assigned.size(); ++s) {
        const int64_t c = assigned[s];
        if (c >= 0 && c < K) m[c] = std::max(m[c], static_cast<double>(row[s]));
      }
      A[g] += std::accumulate(row.begin(), row.end(), 0.0);
      C[g] += 1;
      for (int64_t c = 0; c < K; ++c)
        if (m[c] > 0) S[g * K + c] += m[c], N[g * K + c] += 1;
    }
  }

  std::vector<int64_t> count(F, 0);
  std::map<int64_t, int64_t> histogram;
  const int64_t maxCount = std::min<int64_t>(seg.numSpeakers, K);
  for (int64_t g = 0; g < F; ++g) {
    if (C[g] <= 0) continue;
    count[g] =
        std::clamp<int64_t>(static_cast<int64_t>(std::nearbyint(A[g] / C[g])), 0, std::max<int64_t>(0, maxCount));
    ++histogram[count[g]];
  }
  if (!histogram.empty()) {
    std::string text;
    for (auto [c, frames] : histogram)
      text += (text.empty() ? "" : ", ") + std::to_string(c) + ":" + std::to_string(frames);
    DiarizationLog("OfflineReconstruction").debug("Speaker-count histogram " + text);
  }

  std::vector<TimedSpeakerSegment> segments;
  auto emit = [&](int64_t c, double start, double end, const Accumulator& acc) {
    end = std::min(end, audioEndSeconds);
    if (!(start < end)) return;
    std::vector<float> embedding = c < static_cast<int64_t>(centroids.size())
                                       ? toFloats(centroids[c])
                                       : std::vector<float>(centroids.empty() ? 0 : centroids[0].size(), 0.0f);
    const float quality =
        std::clamp(static_cast<float>(acc.scoreSum / static_cast<double>(acc.frameCount)), 0.0f, 1.0f);
    segments.emplace_back("S" + std::to_string(c + 1), std::move(embedding), static_cast<float>(start),
                          static_cast<float>(end), quality);
  };
  std::map<int64_t, Accumulator> open;
  std::vector<int64_t> order(K);
  for (int64_t g = 0; g < F; ++g) {
    std::vector<int64_t> activeSet;
    if (count[g] > 0) {
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return S[g * K + a] > S[g * K + b]; });
      activeSet.assign(order.begin(), order.begin() + std::min<int64_t>(count[g], K));
    }
    const double fs = fd * static_cast<double>(g), fe = fs + fd;
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(activeSet.begin(), activeSet.end(), it->first) == activeSet.end()) {
        if (it->second.start < fs) emit(it->first, it->second.start, fs, it->second);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    for (int64_t c : activeSet) {
      const double score = N[g * K + c] > 0 ? S[g * K + c] / N[g * K + c] : 0.0;
      auto it = open.find(c);
      if (it != open.end()) {
        it->second.end = fe, it->second.scoreSum += score, ++it->second.frameCount;
      } else {
        open.emplace(c, Accumulator{fs, fe, score, 1});
      }
    }
  }
  for (const auto& [c, acc] : open)
    if (acc.start < acc.end) emit(c, acc.start, acc.end, acc);

  return sanitize(mergeSegments(std::move(segments), gap));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) {
  if (segments.empty()) return {};
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> out;
  TimedSpeakerSegment current = segments[0];
  for (size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
    if (next.speakerId == current.speakerId && gap <= gapThreshold) {
      const float d1 = current.durationSeconds(), d2 = next.durationSeconds();
      const double total = static_cast<double>(d1) + static_cast<double>(d2);
      const double quality =
          total > 0
              ? (static_cast<double>(current.qualityScore) * d1 + static_cast<double>(next.qualityScore) * d2) / total
              : (static_cast<double>(current.qualityScore) + next.qualityScore) / 2;
      current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                    std::max(current.endTimeSeconds, next.endTimeSeconds),
                                    std::clamp(static_cast<float>(quality), 0.0f, 1.0f));
    } else {
      out.push_back(std::move(current));
      current = next;
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                 static_cast<float>(config_.segmentation.minDurationOn));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& s : segments)
    if (s.durationSeconds() >= minimum) kept.push_back(std::move(s));
  return config_.embedding.excludeOverlap ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const float minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> out;
  for (const auto& s : segments) {
    const float start = out.empty() ? s.startTimeSeconds : std::max(s.startTimeSeconds, out.back().endTimeSeconds);
    if (s.endTimeSeconds <= start || s.endTimeSeconds - start < minimum) continue;
    const float own = s.durationSeconds();
    const float factor = own > 0 ? (s.endTimeSeconds - start) / own : 1.0f;
    out.emplace_back(s.speakerId, s.embedding, start, s.endTimeSeconds,
                     std::clamp(s.qualityScore * factor, 0.0f, 1.0f));
  }
  return out;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::pair<std::vector<float>, int64_t>> sums;
  for (const auto& s : segments) {
    auto& [sum, count] = sums[s.speakerId];
    if (sum.empty()) sum.assign(s.embedding.size(), 0.0f);
    for (size_t i = 0; i < sum.size() && i < s.embedding.size(); ++i) sum[i] += s.embedding[i];
    ++count;
  }
  std::map<std::string, std::vector<float>> out;
  for (auto& [id, entry] : sums) {
    const float k = 1.0f / static_cast<float>(entry.second);
    for (auto& v : entry.first) v *= k;
    out[id] = std::move(entry.first);
  }
  return out;
}

}  // namespace auralith
