// SystemInfo: a one-line description of the host, logged once per process and appended to
// model-load lines; the process's resident memory.
//
// Threading: any thread; of several concurrent first callers of `logOnce` exactly one logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "speech/foundation/logging/app_logger.h"

namespace auralith {

namespace SystemInfo {
// "Linux <release>, arch=<arch>, chip=<cpu>, cores=<active>/<all>, mem=<16 GB>, rosetta=false"
std::string summary();
// Logs "Host environment: " + summary() with `logger` the first time any caller gets here.
void logOnce(const AppLogger& logger);
std::optional<uint64_t> currentResidentMemoryBytes();
std::optional<uint64_t> peakResidentMemoryBytes();
}  // namespace SystemInfo

}  // namespace auralith
