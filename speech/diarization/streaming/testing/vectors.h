// Embeddings for the speaker tests: unit axes and vectors at a chosen cosine distance.
#pragma once

#include <cmath>
#include <vector>

namespace streaming_testing {

inline std::vector<float> axis(size_t i, size_t size = 256, float scale = 1.0f) {
  std::vector<float> v(size, 0.0f);
  v[i % size] = scale;
  return v;
}

// A unit vector in the plane of axes i and j at angle `radians` from axis i.
inline std::vector<float> turned(size_t i, size_t j, double radians, size_t size = 256) {
  std::vector<float> v(size, 0.0f);
  v[i] = static_cast<float>(std::cos(radians));
  v[j] = static_cast<float>(std::sin(radians));
  return v;
}

inline std::vector<float> filled(float value, size_t size = 256) { return std::vector<float>(size, value); }

}  // namespace streaming_testing
