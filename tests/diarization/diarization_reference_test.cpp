// The clustering stages against independent reference computations: centroid linkage against
// fastcluster, VBx against a numpy version of the algorithm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "speech/diarization/offline/clustering/ahc_clustering.h"
#include "speech/diarization/offline/clustering/centroid_linkage.h"
#include "speech/diarization/offline/clustering/vbx_clustering.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

namespace auralith {
namespace {

using Json = nlohmann::json;

Json runReference(const std::string& script, const Json& input) {
  testing_support::TempDir dir("diarize-reference");
  const auto in = dir.path() / "in.json", out = dir.path() / "out.json";
  std::ofstream(in) << input.dump();
  const std::string command = "/usr/bin/python3 " + testing_support::sourceDir().string() + "/tests/diarization/" +
                              script + " " + in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out);
  return file ? Json::parse(file) : Json();
}

// Seeded unit vectors around `groups` random centres.
std::vector<std::vector<double>> clusteredUnitVectors(unsigned seed, int n, int dim, int groups, double spread) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> centres(groups, std::vector<double>(dim));
  for (auto& c : centres)
    for (auto& v : c) v = normal(rng);
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < n; ++i) {
    std::vector<double> r(dim);
    double norm = 0;
    for (int k = 0; k < dim; ++k) r[k] = centres[i % groups][k] + spread * normal(rng), norm += r[k] * r[k];
    for (auto& v : r) v /= std::sqrt(norm);
    rows.push_back(r);
  }
  return rows;
}

// Each merge as the set of leaves it joins, with its distance.
std::map<std::set<int>, double> mergesByLeaves(const std::vector<double>& flat, int n) {
  std::vector<std::set<int>> members(2 * n - 1);
  for (int i = 0; i < n; ++i) members[i] = {i};
  std::map<std::set<int>, double> out;
  for (int k = 0; k < n - 1; ++k) {
    auto joined = members[static_cast<int>(flat[4 * k])];
    joined.insert(members[static_cast<int>(flat[4 * k + 1])].begin(), members[static_cast<int>(flat[4 * k + 1])].end());
    EXPECT_EQ(flat[4 * k + 3], static_cast<double>(joined.size()));
    members[n + k] = joined;
    out[joined] = flat[4 * k + 2];
  }
  return out;
}

TEST(DiarizationReferenceTest, CentroidLinkageMatchesFastcluster) {
  struct Case {
    unsigned seed;
    int n, dim, groups;
    double spread;
  } cases[] = {{1, 40, 256, 3, 0.3}, {2, 97, 16, 5, 1.0}, {3, 12, 3, 12, 0.0}, {4, 150, 64, 2, 0.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    auto rows = clusteredUnitVectors(c.seed, c.n, c.dim, c.groups, c.spread);
    std::vector<double> flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    std::vector<double> ours(4 * (c.n - 1));
    ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), c.n, c.dim, ours.data(), ours.size()), 0);
    Json reference = runReference("fastcluster_reference.py", {{"features", rows}});
    ASSERT_TRUE(reference.contains("linkage"));
    std::vector<double> theirs;
    for (const auto& row : reference["linkage"])
      for (const auto& v : row) theirs.push_back(v.get<double>());
    auto a = mergesByLeaves(ours, c.n), b = mergesByLeaves(theirs, c.n);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [leaves, distance] : a) {
      auto it = b.find(leaves);
      ASSERT_NE(it, b.end()) << "a merge fastcluster does not make";
      EXPECT_NEAR(distance, it->second, 1e-9);
    }
  }
}

TEST(DiarizationReferenceTest, VBxMatchesNumpy) {
  struct Case {
    unsigned seed;
    int T, D, groups;
    int64_t maxIterations;
    double Fa, Fb;
    bool uniformStart;
  } cases[] = {
      {5, 60, 128, 3, 20, 0.07, 0.8, false},
      {6, 25, 16, 2, 1, 0.3, 2.0, false},
      {7, 40, 8, 4, 20, 0.07, 0.8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    std::normal_distribution<double> normal;
    auto X = clusteredUnitVectors(c.seed, c.T, c.D, c.groups, 0.5);
    for (auto& row : X)
      for (auto& v : row) v *= 8;  // rho vectors are not unit length
    std::vector<double> psi(c.D);
    for (auto& p : psi) p = std::exp(normal(rng));
    // A seed with one label deliberately wrong per group.
    std::vector<int64_t> labels;
    if (!c.uniformStart)
      for (int t = 0; t < c.T; ++t) labels.push_back(t < c.groups ? (t + 1) % c.groups : t % c.groups);

    auto config = OfflineDiarizerConfig::defaultConfig();
    config.vbx.maxIterations = c.maxIterations;
    config.clustering.warmStartFa = c.Fa;
    config.clustering.warmStartFb = c.Fb;
    VBxOutput ours = VBxClustering(config, psi).refine(X, labels);

    Json reference = runReference("vbx_reference.py", {{"X", X},
                                                       {"labels", labels},
                                                       {"psi", psi},
                                                       {"Fa", c.Fa},
                                                       {"Fb", c.Fb},
                                                       {"maxIterations", c.maxIterations},
                                                       {"epsilon", config.vbx.convergenceTolerance},
                                                       {"smoothing", 7.0}});
    ASSERT_TRUE(reference.contains("gamma"));
    auto gamma = reference["gamma"].get<std::vector<std::vector<double>>>();
    auto pi = reference["pi"].get<std::vector<double>>();
    auto elbos = reference["elbos"].get<std::vector<double>>();
    ASSERT_EQ(ours.elbos.size(), elbos.size());
    for (size_t i = 0; i < elbos.size(); ++i)
      EXPECT_NEAR(ours.elbos[i], elbos[i], 1e-9 * std::max(1.0, std::fabs(elbos[i])));
    ASSERT_EQ(ours.pi.size(), pi.size());
    for (size_t s = 0; s < pi.size(); ++s) EXPECT_NEAR(ours.pi[s], pi[s], 1e-9);
    ASSERT_EQ(ours.gamma.size(), gamma.size());
    for (size_t t = 0; t < gamma.size(); ++t)
      for (size_t s = 0; s < gamma[t].size(); ++s) EXPECT_NEAR(ours.gamma[t][s], gamma[t][s], 1e-9);
  }
}

}  // namespace
}  // namespace auralith
