// Arrays laid out for fast model input: memory on a 64-byte boundary and the innermost row padded
// to a multiple of 16 elements; views into an existing array's memory; copies of sample vectors
// into arrays; a pool of reusable arrays by name (ANEMemoryOptimizer); and a feature provider
// over ready arrays (ZeroCopyDiarizerFeatureProvider).
//
// Threading: ANEMemoryUtils is stateless. An ANEMemoryOptimizer may be shared: its pool is
// guarded by a lock, the arrays themselves are not. Views are valid while their source lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/ml/feature_provider.h"
#include "platform/ml/multi_array.h"

namespace auralith {

namespace ANEMemoryUtils {
inline constexpr size_t aneAlignment = 64;
inline constexpr int64_t aneTileSize = 16;

class ANEMemoryError : public platform::Error {
 public:
  using Kind = platform::ANEMemoryErrorCode;
  explicit ANEMemoryError(Kind kind);
  Kind kind() const { return static_cast<Kind>(code()); }
  bool operator==(const ANEMemoryError& other) const { return kind() == other.kind(); }
};

// Innermost stride 1, the next the innermost length rounded up to 16, outer ones the product.
std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape);
size_t getElementSize(platform::MLDataType type);
// Bytes an aligned array of the shape takes (padded rows included; a multiple of 64, at least 64).
size_t alignedByteCount(const std::vector<int64_t>& shape, platform::MLDataType type);
platform::MultiArrayRef createAlignedArray(const std::vector<int64_t>& shape, platform::MLDataType type,
                                           bool zeroClear);
// A view over `source`'s memory from element `offset`, with the strides given or the optimal ones.
platform::MultiArrayRef createZeroCopyView(const platform::MultiArrayRef& source, int64_t offset,
                                           const std::vector<int64_t>& shape,
                                           const std::optional<std::vector<int64_t>>& strides = std::nullopt);
void prefetchForANE(const platform::MultiArray& array);
bool isANEAligned(const platform::MultiArray& array);
void prefetchToNeuralEngine(const platform::MultiArray& array);
}  // namespace ANEMemoryUtils

class ANEMemoryOptimizer {
 public:
  static constexpr size_t aneAlignment = 64;
  static constexpr int64_t aneTileSize = 16;

  // A zero-filled aligned array; DiarizerError::memoryAllocationFailed on failure.
  platform::MultiArrayRef createAlignedArray(const std::vector<int64_t>& shape, platform::MLDataType type);
  // The pooled array under `key` while shape and type stay the same, else a new zero-filled one
  // that replaces it in the pool.
  platform::MultiArrayRef getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                          platform::MLDataType type);
  // A view at `offset` elements with the optimal strides; DiarizerError::invalidArrayBounds when
  // it would reach past the source.
  platform::MultiArrayRef createZeroCopyView(const platform::MultiArrayRef& source, const std::vector<int64_t>& shape,
                                             int64_t offset);
  // Copies up to (element count − offset) values into a Float32 array's storage from `offset`;
  // other data types are left untouched.
  static void optimizedCopy(const float* values, size_t count, platform::MultiArray& destination, int64_t offset);
  static void optimizedCopy(const std::vector<float>& values, platform::MultiArray& destination, int64_t offset) {
    optimizedCopy(values.data(), values.size(), destination, offset);
  }
  void clearBufferPool();

 private:
  std::mutex bufferLock_;
  std::map<std::string, platform::MultiArrayRef> bufferPool_;
};

class ZeroCopyDiarizerFeatureProvider : public platform::DictionaryFeatureProvider {
 public:
  explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::MultiArrayRef> features)
      : DictionaryFeatureProvider(std::move(features)) {}
  // `additionalFeatures` plus `source`'s output under the name `to`; nothing when the output is missing.
  static std::optional<ZeroCopyDiarizerFeatureProvider> chain(
      const platform::FeatureProvider& source, const std::string& outputName, const std::string& to,
      std::map<std::string, platform::MultiArrayRef> additionalFeatures = {});
  // One provider per (waveform, mask) pair, as many as the shorter list.
  static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
      const std::vector<platform::MultiArrayRef>& waveforms, const std::vector<platform::MultiArrayRef>& masks);
};

}  // namespace auralith
