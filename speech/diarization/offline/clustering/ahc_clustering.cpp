#include "speech/diarization/offline/clustering/ahc_clustering.h"

#include <cmath>
#include <map>
#include <numeric>

#include "speech/diarization/offline/clustering/centroid_linkage.h"
#include "speech/diarization/offline/core/diarization_log.h"

namespace auralith {

namespace {

std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, size_t dim) {
  std::vector<double> flat;
  flat.reserve(rows.size() * dim);
  for (const auto& row : rows) {
    double s = 0;
    for (size_t k = 0; k < dim; ++k) s += row[k] * row[k];
    const double scale = s > 0 ? 1 / std::sqrt(s) : 0.0;
    for (size_t k = 0; k < dim; ++k) flat.push_back(row[k] * scale);
  }
  return flat;
}

}  // namespace

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& rows, double threshold) const {
  const size_t n = rows.size();
  if (n == 0) return {};
  const size_t dim = rows[0].size();
  if (dim == 0) return std::vector<int64_t>(n, 0);
  if (n == 1) return {0};
  DiarizationLog log("OfflineAHC");
  auto interval = log.interval("Agglomerative Hierarchical Clustering");
  const auto flat = normalizeFeatures(rows, dim);
  std::vector<double> linkage(4 * (n - 1));
  const int32_t status = fastcluster_compute_centroid_linkage(flat.data(), n, dim, linkage.data(), linkage.size());
  if (status != 0) {
    log.error("fastcluster failed with status " + std::to_string(status));
    std::vector<int64_t> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    return identity;
  }
  return remapClusterIds(
      assignmentsFromDendrogram(linkage, static_cast<int64_t>(n), convertThresholdToDistance(threshold)));
}

double AHCClustering::convertThresholdToDistance(double x) {
  if (std::isnan(x)) return INFINITY;
  if (std::fabs(x) > 1) {
    DiarizationLog("OfflineAHC")
        .debug("Clustering threshold " + std::to_string(x) + " outside cosine range; clamping to [-1, 1]");
  }
  if (x >= 1) return 0;
  return std::sqrt(std::max(0.0, 2 - 2 * std::max(x, -1.0)));
}

std::vector<int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& linkage, int64_t n,
                                                              double cut) {
  if (n < 1) return {};
  if (n == 1) return {0};
  const int64_t ids = 2 * n - 1;
  std::vector<int64_t> left(ids, -1), right(ids, -1);
  std::vector<double> height(ids, 0);
  for (int64_t k = 0; k < n - 1; ++k) {
    left[n + k] = static_cast<int64_t>(linkage[4 * k]);
    right[n + k] = static_cast<int64_t>(linkage[4 * k + 1]);
    height[n + k] = linkage[4 * k + 2];
  }
  std::vector<int64_t> labels(n, -1);
  int64_t next = 0;
  std::vector<int64_t> stack = {ids - 1};
  while (!stack.empty()) {
    const int64_t f = stack.back();
    stack.pop_back();
    if (f < 0) continue;
    if (f < n) {
      if (labels[f] < 0) labels[f] = next++;
    } else if (height[f] <= cut) {
      std::vector<int64_t> subtree = {f};
      while (!subtree.empty()) {
        const int64_t g = subtree.back();
        subtree.pop_back();
        if (g < 0) continue;
        if (g < n) labels[g] = next;
        else subtree.push_back(left[g]), subtree.push_back(right[g]);
      }
      ++next;
    } else {
      if (left[f] >= 0) stack.push_back(left[f]);
      if (right[f] >= 0) stack.push_back(right[f]);
    }
  }
  for (auto& l : labels)
    if (l < 0) l = next++;
  return labels;
}

std::vector<int64_t> AHCClustering::remapClusterIds(const std::vector<int64_t>& labels) {
  std::map<int64_t, int64_t> seen;
  std::vector<int64_t> out;
  out.reserve(labels.size());
  for (auto l : labels) out.push_back(seen.emplace(l, static_cast<int64_t>(seen.size())).first->second);
  return out;
}

}  // namespace auralith
