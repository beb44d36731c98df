// PerformanceMonitor: times recognition calls, samples the process's resident memory before and
// after each, keeps every measurement and averages them on request.
//
//   auralith::PerformanceMonitor monitor;
//   auto [result, metrics] = asr.transcribeWithMetrics(samples, &monitor);
//
// Threading: the measurement list is behind a lock; the measured block runs outside it.
// Errors: a block's error propagates and records nothing.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/foundation/asr/asr_types.h"
#include "speech/foundation/logging/app_logger.h"
#include "speech/foundation/vector/system_info.h"

namespace auralith {

struct AggregatedMetrics {
  float averageRTFx = 0;
  double averageProcessingTime = 0;
  float maxMemoryMB = 0;
  int sampleCount = 0;
  std::string summary() const;
};

class PerformanceMonitor {
 public:
  template <typename Block>
  auto trackSession(const std::string& operation, float audioLengthSeconds, Block&& block)
      -> std::pair<decltype(block()), ASRPerformanceMetrics> {
    const auto start = std::chrono::steady_clock::now();
    const float before = residentMB();
    auto result = block();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASRPerformanceMetrics m;
    m.totalProcessingTime = elapsed;
    m.rtfx = audioLengthSeconds / static_cast<float>(elapsed);
    m.peakMemoryMB = std::max(before, residentMB());
    record(operation, m);
    return {std::move(result), m};
  }
  template <typename Block>
  auto trackComponent(const std::string&, Block&& block) -> std::pair<decltype(block()), double> {
    const auto start = std::chrono::steady_clock::now();
    auto result = block();
    return {std::move(result), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }

  std::optional<AggregatedMetrics> getAggregatedMetrics() const;
  std::vector<ASRPerformanceMetrics> metrics() const;
  void reset();

 private:
  static float residentMB();
  void record(const std::string& operation, const ASRPerformanceMetrics& m);

  AppLogger logger_{"Performance"};
  mutable std::mutex mutex_;
  std::vector<ASRPerformanceMetrics> metrics_;
};

}  // namespace auralith
