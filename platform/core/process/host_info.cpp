#include "platform/core/process/host_info.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace platform {

const HostInfo& HostInfo::current() {
  static const HostInfo info = [] {
    HostInfo h;
    utsname u{};
    if (uname(&u) == 0) {
      h.osName = u.sysname;
      h.osVersion = u.release;
      h.arch = u.machine;
    }
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string line; std::getline(cpu, line);) {
      if (line.rfind("model name", 0) == 0) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) h.cpuModel = line.substr(line.find_first_not_of(' ', colon + 1));
        break;
      }
    }
    if (h.cpuModel.empty()) h.cpuModel = "UnknownChip";
    h.activeProcessors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    h.processors = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
    h.physicalMemoryBytes =
        static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return h;
  }();
  return info;
}

std::optional<uint64_t> HostInfo::residentMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<uint64_t> HostInfo::peakResidentMemoryBytes() {
  rusage r{};
  if (getrusage(RUSAGE_SELF, &r) != 0) return std::nullopt;
  return static_cast<uint64_t>(r.ru_maxrss) * 1024;
}

std::string formatMemoryBytes(uint64_t bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  else std::snprintf(buf, sizeof buf, "%.0f %s", std::round(v), units[u]);
  return buf;
}

}  // namespace platform
