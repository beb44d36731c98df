// The PLDA projection of 256-value speaker embeddings to 128-value "rho" vectors on the PldaRho
// model, 32 at a time, and the PLDA psi vector (between-speaker variances) that VBx uses.
//
// Threading: a value; copies share the model and the pool of arrays. Call one transform (and its
// copies) from one thread at a time.
// Errors: OfflineDiarizationError (invalidConfiguration for an embedding that is not 256 long,
// checked before any prediction; invalidBatchSize; processingFailed without a "rho" output),
// DiarizerError::memoryAllocationFailed, the model's errors, CancellationError.
#pragma once

#include <memory>
#include <vector>

#include "platform/ml/model.h"
#include "speech/diarization/offline/core/cancellation.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

class PLDATransform {
 public:
  PLDATransform(std::shared_ptr<const platform::Model> pldaRhoModel, std::vector<double> psi);

  std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                             const CancellationFlag& cancelled = nullptr) const;
  std::vector<double> transform(const std::vector<float>& embedding) const;
  // Cosine similarity of two rho vectors; 0 unless both have 128 values and a positive norm.
  double score(const std::vector<double>& a, const std::vector<double>& b) const;

  const std::vector<double>& psi() const { return psi_; }
  ANEMemoryOptimizer& memoryOptimizer() const { return *memoryOptimizer_; }

  static constexpr int64_t embeddingDimension = 256;
  static constexpr int64_t rhoDimension = 128;
  static constexpr int64_t maxBatchSize = 32;

 private:
  void performWarmup() const;
  std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& rows, size_t first,
                                                  size_t count) const;

  std::shared_ptr<const platform::Model> pldaRhoModel_;
  std::vector<double> psi_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  AppLogger logger_{"OfflinePLDA"};
};

}  // namespace auralith
