#include "speech/foundation/vector/system_info.h"

#include <mutex>

#include "platform/core/process/host_info.h"

namespace auralith::SystemInfo {

std::string summary() {
  const auto& h = platform::HostInfo::current();
  return h.osName + " " + h.osVersion + ", arch=" + h.arch + ", chip=" + h.cpuModel +
         ", cores=" + std::to_string(h.activeProcessors) + "/" + std::to_string(h.processors) +
         ", mem=" + platform::formatMemoryBytes(h.physicalMemoryBytes) +
         ", rosetta=" + (h.translated ? "true" : "false");
}

void logOnce(const AppLogger& logger) {
  static std::once_flag once;
  std::call_once(once, [&] { logger.info("Host environment: " + summary()); });
}

std::optional<uint64_t> currentResidentMemoryBytes() { return platform::HostInfo::residentMemoryBytes(); }
std::optional<uint64_t> peakResidentMemoryBytes() { return platform::HostInfo::peakResidentMemoryBytes(); }

}  // namespace auralith::SystemInfo
