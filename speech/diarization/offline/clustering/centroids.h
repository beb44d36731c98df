// The small steps between clustering and reconstruction: which embeddings train the clustering,
// one centroid per speaker found, the cosine-nearest centroid of every embedding, and the
// chunk-by-slot table of those assignments.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "speech/diarization/offline/core/offline_types.h"

namespace auralith {

using Rows = std::vector<std::vector<double>>;

struct Centroids {
  Rows centroids;
  std::map<int64_t, int64_t> mapping;  // speaker index or cluster label → centroid position
};

// Indices of the embeddings whose values are all finite; every index when none is.
std::vector<int64_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);

// Responsibility-weighted means of the VBx speakers whose weight exceeds 1e-7; without gamma, pi
// or such a speaker, the per-label means of `initialClusters`.
Centroids computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                           const std::vector<int64_t>& initialClusters);
// Per-label means, labels in ascending order; nothing when the counts differ.
Centroids computeCentroidsFromClusters(const Rows& embeddings, const std::vector<int64_t>& clusters);
// The mean of all rows, or nothing.
Rows computeFallbackCentroids(const Rows& embeddings);

// The cosine-nearest centroid of each row (ties to the lower index, NaN scores never win).
std::vector<int64_t> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids);

// numChunks × numSpeakers table of centroid indices, −2 where no embedding was placed.
std::vector<std::vector<int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                        const std::vector<TimedEmbedding>& timedEmbeddings,
                                                        const std::vector<int64_t>& assignments, int64_t clusterCount);

}  // namespace auralith
