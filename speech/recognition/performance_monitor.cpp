#include "speech/recognition/performance_monitor.h"

#include <cstdio>

namespace auralith {

std::string AggregatedMetrics::summary() const {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Aggregated Metrics (%d samples):\n- Average RTFx: %.1fx real-time\n- Average Processing Time: %.3fs\n"
                "- Max Memory Usage: %.1f MB",
                sampleCount, averageRTFx, averageProcessingTime, maxMemoryMB);
  return buf;
}

float PerformanceMonitor::residentMB() {
  const auto bytes = SystemInfo::currentResidentMemoryBytes();
  return bytes ? static_cast<float>(*bytes) / 1024.0f / 1024.0f : 0.0f;
}

void PerformanceMonitor::record(const std::string& operation, const ASRPerformanceMetrics& m) {
  {
    std::lock_guard lock(mutex_);
    metrics_.push_back(m);
  }
  logger_.info(operation + " completed: " + m.summary());
}

std::optional<AggregatedMetrics> PerformanceMonitor::getAggregatedMetrics() const {
  std::lock_guard lock(mutex_);
  if (metrics_.empty()) return std::nullopt;
  AggregatedMetrics a;
  float rtfx = 0;
  double time = 0;
  for (const auto& m : metrics_) {
    rtfx += m.rtfx;
    time += m.totalProcessingTime;
    a.maxMemoryMB = std::max(a.maxMemoryMB, m.peakMemoryMB);
  }
  a.sampleCount = static_cast<int>(metrics_.size());
  a.averageRTFx = rtfx / static_cast<float>(a.sampleCount);
  a.averageProcessingTime = time / a.sampleCount;
  return a;
}

std::vector<ASRPerformanceMetrics> PerformanceMonitor::metrics() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

void PerformanceMonitor::reset() {
  std::lock_guard lock(mutex_);
  metrics_.clear();
}

}  // namespace auralith
