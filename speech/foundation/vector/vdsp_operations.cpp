#include "speech/foundation/vector/vdsp_operations.h"

#include <cmath>
#include <limits>

namespace auralith::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& v) {
  if (v.empty()) return v;
  float dot = 0;
  for (float x : v) dot += x * x;
  float norm = std::sqrt(dot);
  if (norm <= 1e-12f) norm = 1e-12f;
  const float scale = 1.0f / norm;
  std::vector<float> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = v[i] * scale;
  return out;
}

float logSumExp(const std::vector<float>& v) {
  if (v.empty()) return -std::numeric_limits<float>::infinity();
  float m = v[0];
  for (float x : v)
    if (x > m) m = x;
  float sum = 0;
  for (float x : v) sum += std::exp(x - m);
  return m + std::log(sum);
}

std::vector<float> matrixVectorMultiply(const std::vector<std::vector<float>>& matrix,
                                        const std::vector<float>& vector) {
  if (matrix.empty()) return {};
  const size_t cols = matrix[0].size();
  std::vector<float> y(matrix.size(), 0.0f);
  if (cols == 0) return y;
  for (size_t r = 0; r < matrix.size(); ++r) {
    const float* row = matrix[r].data();
    float acc = 0;
    for (size_t c = 0; c < cols; ++c) acc += row[c] * vector[c];
    y[r] = acc;
  }
  return y;
}

}  // namespace auralith::VDSPOperations
