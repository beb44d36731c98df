// MLArrayCache: ready-made aligned arrays by shape and element type, so that the recogniser does
// not allocate its large input arrays while it transcribes. `sharedMLArrayCache()` is the
// process's instance. An array handed out leaves the cache for good.
//
// Threading: all calls are serialised by the cache's lock; two callers never get the same array.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ml/multi_array.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<int64_t> shape;
    platform::MLDataType dataType;
    auto operator<=>(const CacheKey&) const = default;
  };

  explicit MLArrayCache(int maxCacheSize);

  // A cached array of the key (the newest made last), else a new aligned array (not recorded).
  platform::MultiArrayRef getArray(const std::vector<int64_t>& shape, platform::MLDataType dataType);
  // Makes min(100 / shapes, 5) arrays per shape; a failing shape is logged and skipped.
  void prewarm(const std::vector<std::pair<std::vector<int64_t>, platform::MLDataType>>& shapes);
  // Arrays cached under a key (for tests and diagnostics).
  size_t cachedCount(const std::vector<int64_t>& shape, platform::MLDataType dataType) const;
  int maxCacheSize() const { return maxCacheSize_; }

 private:
  mutable std::mutex mutex_;
  std::map<CacheKey, std::vector<platform::MultiArrayRef>> cache_;
  int maxCacheSize_;
  AppLogger logger_{"MLArrayCache"};
};

MLArrayCache& sharedMLArrayCache();

}  // namespace auralith
