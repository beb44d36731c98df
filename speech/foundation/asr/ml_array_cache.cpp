#include "speech/foundation/asr/ml_array_cache.h"

#include <algorithm>

#include "platform/core/error.h"
#include "speech/foundation/asr/ane_optimizer.h"
#include "speech/foundation/memory/ane_memory.h"

namespace auralith {

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

platform::MultiArrayRef MLArrayCache::getArray(const std::vector<int64_t>& shape, platform::MLDataType dataType) {
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(CacheKey{shape, dataType});
    if (it != cache_.end() && !it->second.empty()) {
      auto a = std::move(it->second.back());
      it->second.pop_back();
      return a;
    }
  }
  return ANEOptimizer::createANEAlignedArray(shape, dataType);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<int64_t>, platform::MLDataType>>& shapes) {
  logger_.info("Pre-warming cache with " + std::to_string(shapes.size()) + " shapes");
  if (shapes.empty()) return;
  const size_t perShape = std::min<size_t>(100 / shapes.size(), 5);
  for (const auto& [shape, type] : shapes) {
    std::vector<platform::MultiArrayRef> arrays;
    try {
      for (size_t i = 0; i < perShape; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, type, false));
    } catch (const std::exception& e) {
      const bool allocation = dynamic_cast<const ANEMemoryUtils::ANEMemoryError*>(&e) &&
                              static_cast<const ANEMemoryUtils::ANEMemoryError&>(e).kind() ==
                                  ANEMemoryUtils::ANEMemoryError::Kind::allocationFailed;
      std::string list = "[";
      for (size_t i = 0; i < shape.size(); ++i) list += (i ? ", " : "") + std::to_string(shape[i]);
      list += "]";
      logger_.error("Failed to pre-warm shape " + list + ": " +
                    (allocation ? std::string("Failed to allocate ANE-aligned memory")
                                : std::string("ANE memory allocation error: ") + e.what()));
      continue;
    }
    std::lock_guard lock(mutex_);
    cache_[CacheKey{shape, type}] = std::move(arrays);
  }
}

size_t MLArrayCache::cachedCount(const std::vector<int64_t>& shape, platform::MLDataType dataType) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(CacheKey{shape, dataType});
  return it == cache_.end() ? 0 : it->second.size();
}

MLArrayCache& sharedMLArrayCache() {
  static MLArrayCache cache(100);
  return cache;
}

}  // namespace auralith
