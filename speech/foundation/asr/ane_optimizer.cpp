#include "speech/foundation/asr/ane_optimizer.h"

#include "platform/core/error.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

namespace ANEOptimizer {

platform::MultiArrayRef createANEAlignedArray(const std::vector<int64_t>& shape, platform::MLDataType type) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, type, false);
  } catch (const ANEMemoryUtils::ANEMemoryError& e) {
    if (e.kind() == ANEMemoryUtils::ANEMemoryError::Kind::allocationFailed)
      throw platform::Error(platform::ANEOptimizerCode::allocationFailed, "Failed to allocate ANE-aligned memory");
    throw platform::Error(platform::ANEOptimizerCode::allocationFailed,
                          std::string("ANE memory allocation error: ") + e.what());
  } catch (const std::exception& e) {
    throw platform::Error(platform::ANEOptimizerCode::allocationFailed,
                          std::string("ANE memory allocation error: ") + e.what());
  }
}

std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape, platform::MLDataType) {
  return ANEMemoryUtils::calculateOptimalStrides(shape);
}

platform::ComputeUnits optimalComputeUnits(ModelType) { return platform::ComputeUnits::cpuAndNeuralEngine; }

platform::MultiArrayRef createZeroCopyView(const platform::MultiArrayRef& source, const std::vector<int64_t>& shape,
                                           int64_t offset) {
  int64_t count = 1;
  for (int64_t d : shape) count *= d;
  const auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
  int64_t extent = 1;
  for (size_t i = 0; i < shape.size(); ++i) extent += (shape[i] - 1) * strides[i];
  if (offset < 0 || offset + count > source->count() || offset + extent > source->extent())
    throw platform::Error(platform::ANEOptimizerCode::viewOutOfBounds, "View exceeds source array bounds");
  return ANEMemoryUtils::createZeroCopyView(source, offset, shape, strides);
}

void prefetchToNeuralEngine(const platform::MultiArray& array) { ANEMemoryUtils::prefetchToNeuralEngine(array); }

platform::MultiArrayRef convertToFloat16(const platform::MultiArrayRef& input) {
  if (input->dataType() != platform::MLDataType::Float32)
    throw platform::Error(platform::ANEOptimizerCode::notFloat32, "Input must be float32");
  auto out = createANEAlignedArray(input->shape(), platform::MLDataType::Float16);
  const auto* src = static_cast<const float*>(input->data());
  auto* dst = static_cast<uint16_t*>(out->data());
  // Values keep their storage order; a padded output row is filled contiguously from its start.
  for (int64_t i = 0; i < input->count(); ++i) dst[i] = platform::floatToHalf(src[i]);
  return out;
}

}  // namespace ANEOptimizer

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::FeatureProvider& source,
                                                                      const std::string& outputName,
                                                                      const std::string& inputName) {
  auto value = source.featureValue(outputName);
  if (!value) return std::nullopt;
  return ZeroCopyFeatureProvider({{inputName, std::move(value)}});
}

}  // namespace auralith
