#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/offline/clustering/ahc_clustering.h"
#include "speech/diarization/offline/clustering/centroid_linkage.h"
#include "speech/diarization/offline/clustering/centroids.h"
#include "speech/diarization/offline/clustering/vbx_clustering.h"

namespace auralith {
namespace {

using Labels = std::vector<int64_t>;

TEST(CentroidLinkageTest, Statuses) {
  double x[8] = {0, 0, 1, 1, 0, 0, 0, 0}, out[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
  struct Case {
    const char* name;
    const double* features;
    size_t n, dim;
    double* out;
    size_t outCount;
    int32_t status;
  } cases[] = {
      {"null with n 0", nullptr, 0, 2, out, 8, 1},
      {"n 0 dim 0", x, 0, 0, out, 8, 0},
      {"dim 0", x, 2, 0, out, 8, 1},
      {"n too large", x, size_t{1} << 31, 2, out, 8, 2},
      {"out too short", x, 3, 2, out, 4 * 3 - 5, 3},
      {"one point", x, 1, 2, out, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fastcluster_compute_centroid_linkage(c.features, c.n, c.dim, c.out, c.outCount), c.status) << c.name;
  EXPECT_EQ(out[0], -7);  // nothing written
  double nan[4] = {0, NAN, 1, 1};
  EXPECT_EQ(fastcluster_compute_centroid_linkage(nan, 2, 2, out, 4), 5);
  EXPECT_EQ(out[0], -7);
}

TEST(CentroidLinkageTest, TwoIdenticalPointsMergeFirst) {
  // Points 0 and 2 coincide; the second merge joins point 1 with cluster 3.
  double x[6] = {1, 0, 0, 1, 1, 0}, out[8];
  ASSERT_EQ(fastcluster_compute_centroid_linkage(x, 3, 2, out, 8), 0);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{0, 2, 0, 2}));
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[5], 3);
  EXPECT_NEAR(out[6], std::sqrt(2.0), 1e-12);
  EXPECT_EQ(out[7], 3);
  // Equal nearest distances: the lowest id is the neighbour.
  double line[6] = {0, 0, 1, 0, 2, 0};
  ASSERT_EQ(fastcluster_compute_centroid_linkage(line, 3, 2, out, 8), 0);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{0, 1, 1, 2}));
}

TEST(AHCClusteringTest, LabelsAndThresholds) {
  AHCClustering ahc;
  const std::vector<std::vector<double>> two = {{1, 0}, {0.8, 0.6}};  // cosine 0.8, distance √0.4
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
    double threshold;
    Labels labels;
  } cases[] = {
      {"none", {}, 0.6, {}},
      {"length 0", {{}, {}}, 0.6, {0, 0}},
      {"one", {{3, 4}}, 0.6, {0}},
      {"two within the cut", two, 0.79, {0, 0}},
      {"two beyond the cut", two, 0.81, {0, 1}},
      {"threshold 1 cuts at 0", two, 1.0, {0, 1}},
      {"threshold 1.2 clamps", two, 1.2, {0, 1}},
      {"NaN: one cluster", {{1, 0}, {-1, 0}, {0, 1}}, NAN, {0, 0, 0}},
      {"numbered by first appearance", {{0, 1}, {1, 0}, {0, 1}, {1, 0.01}}, 0.5, {0, 1, 0, 1}},
      {"NaN feature: every row its own", {{1, 0}, {NAN, 0}, {1, 0}}, 0.5, {0, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(ahc.cluster(c.rows, c.threshold), c.labels) << c.name;
  EXPECT_NEAR(AHCClustering::convertThresholdToDistance(0.6), std::sqrt(0.8), 1e-12);
  EXPECT_NEAR(AHCClustering::convertThresholdToDistance(0.8), std::sqrt(0.4), 1e-12);
}

TEST(AHCClusteringTest, MergeBelowTheCutAbsorbsAHigherChild) {
  // Leaves 0, 1 merge at 2.0 (id 3); 3 merges with leaf 2 at 0.5 (id 4): the cut 1.0 keeps one
  // cluster although the child lies above it.
  std::vector<double> linkage = {0, 1, 2.0, 2, 2, 3, 0.5, 3};
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 1.0), (Labels{0, 0, 0}));
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.4), (Labels{1, 0, 2}));
}

VBxOutput refine(const std::vector<std::vector<double>>& rho, const Labels& labels, int64_t iterations,
                 std::vector<double> psi = {}) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.vbx.maxIterations = iterations;
  if (psi.empty()) psi.assign(rho.empty() ? 0 : rho[0].size(), 1.0);
  return VBxClustering(config, psi).refine(rho, labels);
}

TEST(VBxClusteringTest, Cases) {
  const std::vector<std::vector<double>> three = {{5, 0}, {5.1, 0.1}, {-5, 0}};
  auto empty = refine({}, {}, 20);
  EXPECT_TRUE(empty.gamma.empty() && empty.pi.empty() && empty.hardClusters.empty() && empty.elbos.empty());
  EXPECT_EQ(empty.numClusters, 0);

  auto one = refine(three, {0, 0, 1}, 1);
  EXPECT_EQ(one.numClusters, 2);
  EXPECT_EQ(one.elbos.size(), 1u);
  EXPECT_EQ(one.hardClusters, (std::vector<Labels>{{0, 0, 1}}));

  auto uniform = refine(three, {}, 20);
  EXPECT_EQ(uniform.numClusters, 1);
  EXPECT_EQ(uniform.pi, std::vector<double>{1.0});
  for (const auto& row : uniform.gamma) EXPECT_EQ(row, std::vector<double>{1.0});

  auto converged = refine(three, {0, 0, 1}, 20);
  EXPECT_LT(converged.elbos.size(), 20u);
  EXPECT_LT(std::fabs(converged.elbos.back() - converged.elbos[converged.elbos.size() - 2]), 1e-4);
  for (const auto& row : converged.gamma) EXPECT_NEAR(row[0] + row[1], 1.0, 1e-12);
  EXPECT_NEAR(converged.pi[0] + converged.pi[1], 1.0, 1e-12);

  // A psi of the wrong length falls back to ones: same result as explicit ones.
  EXPECT_EQ(refine(three, {0, 0, 1}, 20, {2.0}).elbos, converged.elbos);
}

TEST(VBxClusteringTest, SmoothingAndLabelClamping) {
  // maxIterations 0: gamma is the smoothed seed. Label 5 with S = 2 seeds column 1, −1 column 0.
  auto run = VBxClustering::runVBx({1, 1, 1}, 3, 1, {1}, {1, 0, 1, 0, 0, 1}, 2, 0, 1e-4, 0.07, 0.8, 7.0);
  EXPECT_NEAR(run.gamma[0], 0.999089, 1e-6);
  EXPECT_NEAR(run.gamma[5], 0.999089, 1e-6);
  EXPECT_TRUE(run.elbos.empty());
  EXPECT_EQ(run.pi, (std::vector<double>{0.5, 0.5}));
  auto clamped = refine({{1, 0}, {0, 1}, {1, 0}}, {5, -1, 5}, 1);
  EXPECT_EQ(clamped.numClusters, 2);  // labels {5, −1}
  EXPECT_EQ(clamped.hardClusters[0], (Labels{1, 0, 1}));
  // Equal responsibilities: the lower speaker.
  auto tie = VBxClustering::runVBx({0}, 1, 1, {1}, {0.5, 0.5}, 2, 0, 1e-4, 0.07, 0.8, -1);
  EXPECT_EQ(tie.gamma, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(refine({{0, 0}}, {}, 1).hardClusters[0], Labels{0});
}

TimedEmbedding embedding(int64_t chunk, int64_t slot, std::vector<float> values) {
  TimedEmbedding e;
  e.chunkIndex = chunk, e.speakerIndex = slot, e.embedding256 = std::move(values);
  return e;
}

TEST(CentroidsTest, SelectionCentroidsAndAssignment) {
  std::vector<TimedEmbedding> mixed = {embedding(0, 0, {1, 0}), embedding(0, 1, {NAN, 0}), embedding(1, 0, {0, 1})};
  EXPECT_EQ(selectTrainingEmbeddings(mixed), (Labels{0, 2}));
  EXPECT_EQ(selectTrainingEmbeddings({embedding(0, 0, {INFINITY}), embedding(0, 1, {NAN})}), (Labels{0, 1}));
  EXPECT_EQ(assignEmbeddings({{NAN, 0}, {0, 0}, {0, 2}}, {{1, 0}, {0, 1}}), (Labels{0, 0, 1}));
  EXPECT_EQ(assignEmbeddings({{1, 1}}, {{1, 0}, {0, 1}}), (Labels{0}));  // a tie: the lower index
  EXPECT_EQ(assignEmbeddings({{1, 1}}, {}), (Labels{0}));

  const Rows rows = {{2, 0}, {0, 2}, {4, 0}};
  VBxOutput vbx;
  vbx.gamma = {{1, 0, 0}, {0, 0, 1}, {0.5, 0.5, 0}};
  vbx.pi = {0.6, 1e-7, 0.4};
  auto c = computeCentroids(rows, vbx, {0, 1, 0});
  EXPECT_EQ(c.mapping, (std::map<int64_t, int64_t>{{0, 0}, {2, 1}}));
  EXPECT_EQ(c.centroids, (Rows{{(2 + 0.5 * 4) / 1.5, 0}, {0, 2}}));

  vbx.pi = {1e-7, 0, 0};
  auto byLabel = computeCentroids(rows, vbx, {3, 0, 3});
  EXPECT_EQ(byLabel.centroids, (Rows{{0, 2}, {3, 0}}));
  EXPECT_EQ(byLabel.mapping, (std::map<int64_t, int64_t>{{0, 0}, {3, 1}}));
  EXPECT_TRUE(computeCentroids(rows, vbx, {0, 1}).centroids.empty());
  EXPECT_EQ(computeFallbackCentroids(rows), (Rows{{2, 2.0 / 3}}));
  EXPECT_TRUE(computeFallbackCentroids({}).empty());
}

TEST(CentroidsTest, ChunkAssignments) {
  SegmentationOutput seg;
  seg.numChunks = 2, seg.numSpeakers = 3;
  std::vector<TimedEmbedding> e = {embedding(0, 0, {}), embedding(1, 2, {}), embedding(2, 0, {}),
                                   embedding(0, 3, {}), embedding(1, 1, {}), embedding(0, 1, {})};
  auto table = buildChunkAssignments(seg, e, {1, 0, 1, 1, 2, -1}, 2);
  EXPECT_EQ(table, (std::vector<Labels>{{1, -2, -2}, {-2, -2, 0}}));
  EXPECT_EQ(buildChunkAssignments(seg, e, {1}, 2), (std::vector<Labels>{{1, -2, -2}, {-2, -2, -2}}));
}

}  // namespace
}  // namespace auralith
