// HostInfo: facts about this machine and process for log lines and measurements.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct HostInfo {
  std::string osName;     // "Linux"
  std::string osVersion;  // the kernel release, e.g. "6.1.0-18-amd64"
  std::string arch;       // "x86_64", "aarch64"
  std::string cpuModel;   // "model name" of /proc/cpuinfo, else "UnknownChip"
  int activeProcessors = 0;
  int processors = 0;
  uint64_t physicalMemoryBytes = 0;
  bool translated = false;  // never true on Linux (no binary translation layer is detected)

  static const HostInfo& current();
  // The process's resident memory now and at its peak, in bytes; nothing when unreadable.
  static std::optional<uint64_t> residentMemoryBytes();
  static std::optional<uint64_t> peakResidentMemoryBytes();
};

// A byte count in the memory style: "16 GB", "512 MB" (powers of 1024, whole numbers above 10).
std::string formatMemoryBytes(uint64_t bytes);

}  // namespace platform
