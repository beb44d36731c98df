#include "speech/foundation/asr/asr_types.h"

#include <cstdio>

namespace auralith {

const TdtConfig& TdtConfig::defaultConfig() {
  static const TdtConfig c;
  return c;
}

const ASRConfig& ASRConfig::defaultConfig() {
  static const ASRConfig c;
  return c;
}

std::string ASRPerformanceMetrics::summary() const {
  char buf[512];
  char gpu[32] = "N/A";
  if (gpuUtilization) std::snprintf(gpu, sizeof gpu, "%.1f%%", *gpuUtilization);
  std::snprintf(buf, sizeof buf,
                "Performance Metrics:\n- Preprocessor: %.3fs\n- Encoder: %.3fs\n- Decoder: %.3fs\n- Total: %.3fs\n"
                "- RTFx: %.1fx real-time\n- Peak Memory: %.1f MB\n- GPU Utilization: %s",
                preprocessorTime, encoderTime, decoderTime, totalProcessingTime, rtfx, peakMemoryMB, gpu);
  return buf;
}

}  // namespace auralith
