// The first guess of who is who: agglomerative clustering of the training embeddings with
// centroid linkage on length-normalised vectors, cut at the distance that the threshold (read as
// a cosine similarity) gives between unit vectors.
//
// Threading: synchronous; no state between calls.
#pragma once

#include <cstdint>
#include <vector>

namespace auralith {

class AHCClustering {
 public:
  // One label per row, numbered 0 … k − 1 by first appearance. Never fails: a linkage failure
  // is logged and every row becomes its own cluster. All rows must have the first row's length.
  std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

  // Euclidean distance between unit vectors whose cosine is `threshold` (clamped to [-1, 1]);
  // +inf for NaN.
  static double convertThresholdToDistance(double threshold);
  // One raw label per leaf of a linkage of `count` leaves cut at `distanceThreshold`.
  static std::vector<int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, int64_t count,
                                                        double distanceThreshold);
  static std::vector<int64_t> remapClusterIds(const std::vector<int64_t>& labels);
};

}  // namespace auralith
