#include "speech/diarization/offline/clustering/centroids.h"

#include <cmath>

namespace auralith {

namespace {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Scales to unit length unless the squared length is zero (NaN lengths scale too).
void normalize(std::vector<double>& v) {
  const double s = dot(v, v);
  if (s > 0 || std::isnan(s)) {
    const double k = 1 / std::sqrt(s);
    for (auto& x : v) x *= k;
  }
}

}  // namespace

std::vector<int64_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& embeddings) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < embeddings.size(); ++i) {
    bool finite = true;
    for (float v : embeddings[i].embedding256) finite = finite && std::isfinite(v);
    if (finite) out.push_back(static_cast<int64_t>(i));
  }
  if (out.empty())
    for (size_t i = 0; i < embeddings.size(); ++i) out.push_back(static_cast<int64_t>(i));
  return out;
}

Centroids computeCentroids(const Rows& rows, const VBxOutput& vbx, const std::vector<int64_t>& initialClusters) {
  if (rows.empty()) return {};
  std::vector<int64_t> active;
  if (!vbx.gamma.empty() && !vbx.pi.empty())
    for (size_t k = 0; k < vbx.pi.size(); ++k)
      if (vbx.pi[k] > 1e-7) active.push_back(static_cast<int64_t>(k));
  if (active.empty()) return computeCentroidsFromClusters(rows, initialClusters);
  Centroids out;
  const size_t dim = rows[0].size();
  const size_t count = std::min(rows.size(), vbx.gamma.size());
  for (int64_t k : active) {
    out.mapping[k] = static_cast<int64_t>(out.centroids.size());
    std::vector<double> sum(dim, 0.0);
    double weight = 0;
    for (size_t j = 0; j < count; ++j) {
      const double w = static_cast<size_t>(k) < vbx.gamma[j].size() ? vbx.gamma[j][k] : 0.0;
      if (!(w > 0)) continue;
      for (size_t d = 0; d < dim; ++d) sum[d] += w * rows[j][d];
      weight += w;
    }
    if (weight > 0)
      for (auto& v : sum) v /= weight;
    else sum.assign(dim, 0.0);
    out.centroids.push_back(std::move(sum));
  }
  return out;
}

Centroids computeCentroidsFromClusters(const Rows& rows, const std::vector<int64_t>& clusters) {
  if (rows.empty() || rows.size() != clusters.size()) return {};
  std::map<int64_t, std::pair<std::vector<double>, int64_t>> sums;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& [sum, count] = sums[clusters[i]];
    if (sum.empty()) sum.assign(rows[i].size(), 0.0);
    for (size_t d = 0; d < sum.size(); ++d) sum[d] += rows[i][d];
    ++count;
  }
  Centroids out;
  for (auto& [label, entry] : sums) {
    out.mapping[label] = static_cast<int64_t>(out.centroids.size());
    for (auto& v : entry.first) v /= static_cast<double>(entry.second);
    out.centroids.push_back(std::move(entry.first));
  }
  return out;
}

Rows computeFallbackCentroids(const Rows& rows) {
  if (rows.empty()) return {};
  std::vector<double> sum(rows[0].size(), 0.0);
  for (const auto& r : rows)
    for (size_t d = 0; d < sum.size(); ++d) sum[d] += r[d];
  const double k = 1.0 / static_cast<double>(rows.size());
  for (auto& v : sum) v *= k;
  return {sum};
}

std::vector<int64_t> assignEmbeddings(const Rows& rows, const Rows& centroids) {
  if (rows.empty()) return {};
  if (centroids.empty()) return std::vector<int64_t>(rows.size(), 0);
  Rows units = centroids;
  for (auto& c : units) normalize(c);
  std::vector<int64_t> out;
  out.reserve(rows.size());
  for (auto row : rows) {
    normalize(row);
    int64_t best = 0;
    double bestScore = -INFINITY;
    for (size_t k = 0; k < units.size(); ++k) {
      const double score = units[k].size() == row.size() && !row.empty() ? dot(row, units[k]) : 0.0;
      if (score > bestScore) best = static_cast<int64_t>(k), bestScore = score;
    }
    out.push_back(best);
  }
  return out;
}

std::vector<std::vector<int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                        const std::vector<TimedEmbedding>& embeddings,
                                                        const std::vector<int64_t>& assignments, int64_t clusterCount) {
  std::vector<std::vector<int64_t>> table(std::max<int64_t>(0, segmentation.numChunks),
                                          std::vector<int64_t>(std::max<int64_t>(0, segmentation.numSpeakers), -2));
  for (size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
    const int64_t c = embeddings[i].chunkIndex, s = embeddings[i].speakerIndex, k = assignments[i];
    if (c < 0 || c >= segmentation.numChunks || s < 0 || s >= segmentation.numSpeakers) continue;
    if (k < 0 || k >= clusterCount) continue;
    table[c][s] = k;
  }
  return table;
}

}  // namespace auralith
