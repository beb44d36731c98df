// ANEOptimizer: the recogniser's array helpers (aligned allocation with padded rows, views without
// copying, float16 conversion, compute units per model part) and ZeroCopyFeatureProvider, which
// passes one model's output to the next model's input without copying.
//
// Errors: platform::Error in the domain "ANEOptimizer": -1 allocation, -2 a view past the source,
// -3 a conversion input that is not float32.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/feature_provider.h"
#include "platform/ml/model.h"
#include "platform/ml/multi_array.h"

namespace auralith {

namespace ANEOptimizer {
inline constexpr size_t aneAlignment = 64;
inline constexpr int64_t aneTileSize = 16;
enum class ModelType { encoder, decoder, joint };

// An aligned array with padded rows, contents not cleared.
platform::MultiArrayRef createANEAlignedArray(const std::vector<int64_t>& shape, platform::MLDataType type);
std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape, platform::MLDataType type);
platform::ComputeUnits optimalComputeUnits(ModelType type);
platform::MultiArrayRef createZeroCopyView(const platform::MultiArrayRef& source, const std::vector<int64_t>& shape,
                                           int64_t offset);
void prefetchToNeuralEngine(const platform::MultiArray& array);
// A float16 copy of a float32 array (element order of the input's storage, written contiguously).
platform::MultiArrayRef convertToFloat16(const platform::MultiArrayRef& input);
}  // namespace ANEOptimizer

class ZeroCopyFeatureProvider : public platform::DictionaryFeatureProvider {
 public:
  explicit ZeroCopyFeatureProvider(std::map<std::string, platform::MultiArrayRef> features)
      : DictionaryFeatureProvider(std::move(features)) {}
  // A provider whose only feature is `source`'s output under the input name; nothing when absent.
  static std::optional<ZeroCopyFeatureProvider> chain(const platform::FeatureProvider& source,
                                                      const std::string& outputName, const std::string& inputName);
};

}  // namespace auralith
