// Wall-clock formats used in file names, logs and JSON.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using WallTime = std::chrono::system_clock::time_point;

// "HH:mm:ss.SSS" in the local time zone (trace log lines).
std::string formatTimeOfDayMillis(WallTime t);
// "yyyy-MM-dd-HH.mm.ss" in the local time zone (take base names).
std::string formatTakeStamp(WallTime t);
// The time a take stamp names (local time, whole seconds); nothing for any other text.
std::optional<WallTime> parseTakeStamp(std::string_view stamp);
// ISO 8601 in UTC with whole seconds and "Z", e.g. "2026-12-16T22:24:07Z".
std::string formatIso8601Utc(WallTime t);

}  // namespace platform
