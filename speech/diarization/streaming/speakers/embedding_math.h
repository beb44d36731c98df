// Small vector sums the speaker records and utilities share (written for the compiler to vectorise).
#pragma once

#include <cstddef>
#include <vector>

namespace auralith::embedding_math {

inline float sumOfSquares(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return s;
}

inline float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

}  // namespace auralith::embedding_math
