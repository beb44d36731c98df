#include "speech/foundation/memory/ane_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {

using platform::MLDataType;
using platform::MultiArray;
using platform::MultiArrayRef;

namespace ANEMemoryUtils {

namespace {
const char* kindText(ANEMemoryError::Kind k) {
  switch (k) {
    case ANEMemoryError::Kind::allocationFailed: return "allocationFailed";
    case ANEMemoryError::Kind::invalidShape: return "invalidShape";
    case ANEMemoryError::Kind::unsupportedDataType: return "unsupportedDataType";
  }
  return "?";
}

int64_t product(const std::vector<int64_t>& shape) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

int64_t stridedExtent(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides) {
  int64_t last = 0;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) return 0;
    last += (shape[i] - 1) * strides[i];
  }
  return last + 1;
}
}  // namespace

ANEMemoryError::ANEMemoryError(Kind kind) : platform::Error(kind, std::string("ANEMemoryError.") + kindText(kind)) {}

std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape) {
  const size_t n = shape.size();
  std::vector<int64_t> strides(n);
  if (n == 0) return strides;
  strides[n - 1] = 1;
  if (n >= 2) strides[n - 2] = (shape[n - 1] + aneTileSize - 1) / aneTileSize * aneTileSize;
  for (size_t k = n - 2; n >= 3 && k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
  return strides;
}

size_t getElementSize(MLDataType type) {
  switch (type) {
    case MLDataType::Float16: return 2;
    case MLDataType::Float64: return 8;
    default: return 4;  // Float32, Int32 (Int64 arrays are not made by these helpers)
  }
}

size_t alignedByteCount(const std::vector<int64_t>& shape, MLDataType type) {
  const auto strides = calculateOptimalStrides(shape);
  const int64_t elements = shape.empty() ? 0 : strides[0] * shape[0];
  size_t bytes = static_cast<size_t>(elements) * platform::elementSize(type);
  bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
  return std::max(bytes, aneAlignment);
}

MultiArrayRef createAlignedArray(const std::vector<int64_t>& shape, MLDataType type, bool zeroClear) {
  for (int64_t d : shape)
    if (d < 0) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  const size_t bytes = alignedByteCount(shape, type);
  void* p = std::aligned_alloc(aneAlignment, bytes);
  if (!p) throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
  if (zeroClear) std::memset(p, 0, bytes);
  try {
    return MultiArray::wrap(p, shape, type, calculateOptimalStrides(shape), [](void* q) { std::free(q); });
  } catch (...) {
    std::free(p);
    throw;
  }
}

MultiArrayRef createZeroCopyView(const MultiArrayRef& source, int64_t offset, const std::vector<int64_t>& shape,
                                 const std::optional<std::vector<int64_t>>& strides) {
  const auto viewStrides = strides ? *strides : calculateOptimalStrides(shape);
  const size_t size = platform::elementSize(source->dataType());
  const int64_t available = source->count();
  if ((product(shape) + offset) * static_cast<int64_t>(size) > available * static_cast<int64_t>(size) || offset < 0 ||
      offset + stridedExtent(shape, viewStrides) > available)
    throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  // The view keeps the source alive, so a released source never leaves it dangling.
  auto* base = static_cast<char*>(source->data()) + offset * static_cast<int64_t>(size);
  MultiArrayRef keep = source;
  return MultiArray::wrap(base, shape, source->dataType(), viewStrides, [keep](void*) {});
}

void prefetchForANE(const MultiArray& array) {
  volatile const void* p = array.data();
  (void)p;
}

bool isANEAligned(const MultiArray& array) { return reinterpret_cast<uintptr_t>(array.data()) % aneAlignment == 0; }

void prefetchToNeuralEngine(const MultiArray& array) {
  if (array.count() < 1) return;
  volatile double first = array.value(0);
  volatile double last = array.value(array.count() - 1);
  (void)first;
  (void)last;
}

}  // namespace ANEMemoryUtils

MultiArrayRef ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t>& shape, MLDataType type) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
  } catch (...) {
    throw DiarizerError::memoryAllocationFailed();
  }
}

MultiArrayRef ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                                  MLDataType type) {
  std::lock_guard lock(bufferLock_);
  auto it = bufferPool_.find(key);
  if (it != bufferPool_.end() && it->second->shape() == shape && it->second->dataType() == type) return it->second;
  auto fresh = createAlignedArray(shape, type);
  bufferPool_[key] = fresh;
  return fresh;
}

MultiArrayRef ANEMemoryOptimizer::createZeroCopyView(const MultiArrayRef& source, const std::vector<int64_t>& shape,
                                                     int64_t offset) {
  const int64_t sourceCount = ANEMemoryUtils::product(source->shape());
  const auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
  if (offset < 0 || offset + ANEMemoryUtils::product(shape) > sourceCount ||
      offset + ANEMemoryUtils::stridedExtent(shape, strides) > sourceCount)
    throw DiarizerError::invalidArrayBounds();
  return ANEMemoryUtils::createZeroCopyView(source, offset, shape, strides);
}

void ANEMemoryOptimizer::optimizedCopy(const float* values, size_t count, MultiArray& destination, int64_t offset) {
  if (destination.dataType() != MLDataType::Float32) return;
  const int64_t room = destination.count() - offset;
  if (room <= 0) return;
  const size_t n = std::min(static_cast<size_t>(room), count);
  if (n == 0) return;  // an empty vector's data may be null, which memcpy must not get
  std::memcpy(static_cast<float*>(destination.data()) + offset, values, n * sizeof(float));
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock_);
  bufferPool_.clear();
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::FeatureProvider& source, const std::string& outputName, const std::string& to,
    std::map<std::string, MultiArrayRef> additionalFeatures) {
  auto value = source.featureValue(outputName);
  if (!value) return std::nullopt;
  additionalFeatures[to] = std::move(value);
  return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<MultiArrayRef>& waveforms, const std::vector<MultiArrayRef>& masks) {
  std::vector<ZeroCopyDiarizerFeatureProvider> out;
  for (size_t i = 0; i < std::min(waveforms.size(), masks.size()); ++i)
    out.emplace_back(std::map<std::string, MultiArrayRef>{{"waveform", waveforms[i]}, {"mask", masks[i]}});
  return out;
}

}  // namespace auralith
