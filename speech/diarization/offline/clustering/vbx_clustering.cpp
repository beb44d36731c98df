#include "speech/diarization/offline/clustering/vbx_clustering.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/core/error.h"
#include "speech/diarization/offline/core/diarization_log.h"
#include "speech/foundation/asr/asr_types.h"

namespace auralith {

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;

constexpr double kLog2Pi = 1.8378770664093453;

ASRError sizeError(const char* what) { return ASRError::processingFailed(what); }

bool positiveFinite(double v) { return v > 0 && std::isfinite(v); }

// Softmax of one row in place (the row's maximum subtracted first); uniform when the sum of the
// exponentials is not positive and finite. Returns the maximum and the sum.
std::pair<double, double> softmaxRow(Eigen::Ref<Vector> v, int64_t S) {
  const double m = v.maxCoeff();
  v = (v.array() - m).exp();
  const double w = v.sum();
  if (positiveFinite(w)) v /= w;
  else v.setConstant(1.0 / S);
  return {m, w};
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi)
    : config_(std::move(config)), psi_(std::move(psi)) {}

VBxClustering::Run VBxClustering::runVBx(const std::vector<double>& features, int64_t T, int64_t D,
                                         const std::vector<double>& phi, std::vector<double> initialGamma, int64_t S,
                                         int64_t maxIterations, double epsilon, double Fa, double Fb, double s0) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (T > kMax) throw sizeError("VBx frame count exceeds supported range");
  if (S > kMax) throw sizeError("VBx speaker count exceeds supported range");
  if (D > kMax) throw sizeError("VBx feature dimension exceeds supported range");

  Eigen::Map<const Matrix> X(features.data(), T, D);
  Matrix gamma = Eigen::Map<Matrix>(initialGamma.data(), T, S);

  if (s0 >= 0) {
    for (int64_t t = 0; t < T; ++t) {
      Vector p = gamma.row(t).transpose() * s0;
      softmaxRow(p, S);
      gamma.row(t) = p.transpose();
    }
  }
  for (int64_t t = 0; t < T; ++t) {
    const double w = gamma.row(t).sum();
    if (positiveFinite(w)) gamma.row(t) /= w;
    else gamma.row(t).setConstant(1.0 / S);
  }

  Vector pi = Vector::Constant(S, 1.0 / S);
  Vector phiC(D);
  for (int64_t j = 0; j < D; ++j) phiC[j] = phi[j] <= 1e-12 ? 1e-12 : phi[j];
  const Matrix R = X * phiC.array().sqrt().matrix().asDiagonal();
  Vector G(T);
  for (int64_t t = 0; t < T; ++t) G[t] = -0.5 * (X.row(t).squaredNorm() + static_cast<double>(D) * kLog2Pi);

  Run run;
  run.elbos.reserve(static_cast<size_t>(std::max<int64_t>(1, maxIterations)));
  const double ratio = Fa / Fb;
  Matrix K(S, D), A(S, D), LL(T, S);
  Vector ell(T);
  for (int64_t i = 0; i < maxIterations; ++i) {
    const Vector M = gamma.transpose() * Vector::Ones(T);
    for (int64_t s = 0; s < S; ++s)
      for (int64_t j = 0; j < D; ++j) {
        const double L = (ratio * M[s]) * phiC[j] + 1;
        K(s, j) = L <= 1e-12 ? 1e12 : 1 / L;
      }
    A = ((gamma.transpose() * R).array() * K.array()).matrix() * ratio;
    Vector c(S);
    for (int64_t s = 0; s < S; ++s)
      c[s] = ((A.row(s).array().square() + K.row(s).array()) * phiC.transpose().array()).sum();
    LL = R * A.transpose();
    for (int64_t t = 0; t < T; ++t)
      for (int64_t s = 0; s < S; ++s) LL(t, s) = Fa * ((LL(t, s) + (-0.5 * c[s])) + G[t]);
    Vector lw(S);
    for (int64_t s = 0; s < S; ++s) lw[s] = std::log(std::max(pi[s], 1e-8));
    for (int64_t t = 0; t < T; ++t) {
      Vector v = LL.row(t).transpose() + lw;
      auto [m, Y] = softmaxRow(v, S);
      gamma.row(t) = v.transpose();
      ell[t] = positiveFinite(Y) ? m + std::log(Y) : m;
    }
    pi = gamma.transpose() * Vector::Ones(T);
    const double total = pi.sum();
    if (positiveFinite(total)) pi /= total;
    else pi.setConstant(1.0 / S);
    const double elbo = ell.sum() + (Fb / 2) * ((K.array().log().sum() - K.sum()) - A.array().square().sum() +
                                                static_cast<double>(S * D));
    run.elbos.push_back(elbo);
    if (i > 0 && std::fabs(elbo - run.elbos[i - 1]) < epsilon) break;
  }
  run.gamma.assign(gamma.data(), gamma.data() + gamma.size());
  run.pi.assign(pi.data(), pi.data() + pi.size());
  return run;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rho,
                                const std::vector<int64_t>& initialClusters) const {
  VBxOutput out;
  const int64_t T = static_cast<int64_t>(rho.size());
  if (T == 0) return out;
  DiarizationLog log("OfflineVBx");
  const int64_t D = static_cast<int64_t>(rho[0].size());
  if (D == 0) {
    log.error("VBx received empty feature vectors");
    return out;
  }
  auto interval = log.interval("VBx Clustering Algorithm");
  std::vector<double> phi = psi_;
  if (static_cast<int64_t>(phi.size()) != D) {
    log.warning("PLDA psi dimension (" + std::to_string(psi_.size()) + ") mismatches rho dimension (" +
                std::to_string(D) + "); falling back to identity");
    phi.assign(D, 1.0);
  }
  std::map<int64_t, int64_t> histogram;
  for (auto l : initialClusters) ++histogram[l];
  const int64_t S = std::max<int64_t>(1, static_cast<int64_t>(histogram.size()));
  std::string counts;
  for (auto [label, count] : histogram)
    counts += (counts.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
  log.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: [" + counts + "]");

  std::vector<double> X;
  X.reserve(T * D);
  for (const auto& row : rho) X.insert(X.end(), row.begin(), row.end());
  std::vector<double> gamma0(T * S, initialClusters.empty() ? 1.0 / S : 0.0);
  for (size_t j = 0; j < initialClusters.size() && static_cast<int64_t>(j) < T; ++j)
    gamma0[j * S + std::clamp<int64_t>(initialClusters[j], 0, S - 1)] = 1;

  Run run;
  try {
    run = runVBx(X, T, D, phi, gamma0, S, config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                 config_.clustering.warmStartFa, config_.clustering.warmStartFb, 7.0);
  } catch (const platform::Error& e) {
    log.error(std::string("VBx failed to prepare BLAS arguments: ") + e.what());
    run.gamma = gamma0;
    run.pi.assign(S, 1.0 / S);
  }

  std::vector<int64_t> hard(T, 0);
  out.gamma.resize(T);
  for (int64_t t = 0; t < T; ++t) {
    out.gamma[t].assign(run.gamma.begin() + t * S, run.gamma.begin() + (t + 1) * S);
    if (S < 2) continue;
    for (int64_t s = 1; s < S; ++s)
      if (out.gamma[t][s] > out.gamma[t][hard[t]]) hard[t] = s;
  }
  if (run.pi.empty()) {
    log.debug("VBx mixture weights unavailable");
  } else {
    auto [lo, hi] = std::minmax_element(run.pi.begin(), run.pi.end());
    log.debug("VBx mixture weights – min: " + std::to_string(*lo) + ", max: " + std::to_string(*hi) +
              ", count: " + std::to_string(S));
  }
  out.pi = std::move(run.pi);
  out.hardClusters = {std::move(hard)};
  out.numClusters = S;
  out.elbos = std::move(run.elbos);
  return out;
}

}  // namespace auralith
