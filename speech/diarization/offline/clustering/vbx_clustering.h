// VBx: variational-Bayes refinement of the agglomerative labels over the training embeddings'
// PLDA features, each row an independent observation (no transitions between rows).
//
// Threading: synchronous; no state between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "speech/diarization/offline/core/offline_diarizer_config.h"
#include "speech/diarization/offline/core/offline_types.h"

namespace auralith {

class VBxClustering {
 public:
  // `psi`: the PLDA between-speaker variances, one per feature dimension.
  VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi);

  // Responsibilities, weights, one hard label per row and the ELBO of every iteration, seeded
  // from `initialClusters` (at most one label per row). Never fails: when the sizes exceed what
  // the linear algebra takes, the seed itself is returned with uniform weights.
  VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                   const std::vector<int64_t>& initialClusters) const;

  struct Run {
    std::vector<double> gamma;  // T × S, row-major
    std::vector<double> pi;
    std::vector<double> elbos;
  };
  // The iteration itself on X (T × D, row-major) from `initialGamma` (T × S). Throws
  // platform::Error ("ASR processing failed: …") when T, S or D does not fit 32 bits.
  static Run runVBx(const std::vector<double>& features, int64_t frameCount, int64_t dimension,
                    const std::vector<double>& phi, std::vector<double> initialGamma, int64_t speakerCount,
                    int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

 private:
  OfflineDiarizerConfig config_;
  std::vector<double> psi_;
};

}  // namespace auralith
