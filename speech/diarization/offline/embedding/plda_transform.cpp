#include "speech/diarization/offline/embedding/plda_transform.h"

#include <cmath>
#include <cstring>

#include "speech/diarization/offline/core/offline_diarization_error.h"

namespace auralith {

PLDATransform::PLDATransform(std::shared_ptr<const platform::Model> model, std::vector<double> psi)
    : pldaRhoModel_(std::move(model)), psi_(std::move(psi)), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

void PLDATransform::performWarmup() const {
  try {
    auto array =
        memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                          {1, embeddingDimension}, platform::MLDataType::Float32);
    std::memset(array->data(), 0, static_cast<size_t>(array->extent()) * sizeof(float));
    ANEMemoryUtils::prefetchToNeuralEngine(*array);
    pldaRhoModel_->prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", array}}));
  } catch (const std::exception& e) {
    logger_.debug(std::string("PLDA warmup skipped due to error: ") + e.what());
  }
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& rows,
                                                               size_t first, size_t count) const {
  if (count == 0) return {};
  if (count > static_cast<size_t>(maxBatchSize))
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(count));
  const int64_t n = static_cast<int64_t>(count);
  auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, platform::MLDataType::Float32);
  const int64_t stride = input->strides()[0];
  for (int64_t i = 0; i < n; ++i)
    std::memcpy(static_cast<float*>(input->data()) + i * stride, rows[first + i].data(),
                embeddingDimension * sizeof(float));
  ANEMemoryUtils::prefetchToNeuralEngine(*input);
  const auto result = pldaRhoModel_->prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", input}}));
  const auto rho = result.featureValue("rho");
  // The output must hold n rows of 128 values; anything shorter cannot be read as rho vectors.
  if (!rho || rho->count() < n * rhoDimension)
    throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  const std::vector<float> values = rho->toFloats();
  std::vector<std::vector<double>> out(count);
  for (int64_t i = 0; i < n; ++i)
    out[i].assign(values.begin() + i * rhoDimension, values.begin() + (i + 1) * rhoDimension);
  return out;
}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          const CancellationFlag& cancelled) const {
  if (embeddings.empty()) return {};
  for (const auto& row : embeddings)
    if (static_cast<int64_t>(row.size()) != embeddingDimension)
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(row.size()));
  performWarmup();
  std::vector<std::vector<double>> out;
  out.reserve(embeddings.size());
  for (size_t first = 0; first < embeddings.size(); first += maxBatchSize) {
    checkCancellation(cancelled);
    auto batch = transformBatch(embeddings, first, std::min<size_t>(maxBatchSize, embeddings.size() - first));
    for (auto& row : batch) out.push_back(std::move(row));
  }
  return out;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) const {
  if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  auto rows = transform(std::vector<std::vector<float>>{embedding});
  return rows.empty() ? std::vector<double>{} : rows[0];
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
  if (static_cast<int64_t>(a.size()) != rhoDimension || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i], na += a[i] * a[i], nb += b[i] * b[i];
  const double norms = std::sqrt(na) * std::sqrt(nb);
  return norms <= 0 ? 0 : dot / norms;
}

}  // namespace auralith
