// The recorder's diagnostic trail. `trace` prints "[recorder] <message>" to standard error on
// the caller's thread and appends "<HH:mm:ss.SSS> <message>" to the per-user log file
// "Library/Logs/OrvantaRecorder.log" on the "reelhouse.trace" queue. `log` is the recorder's
// system-log logger (category "recorder").
//
// Threading: callable from any thread. File lines are written in the order of the calls.
// Errors: none reach the caller; a failed file write loses that line only.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/process/system_log.h"

namespace recorder {

void trace(std::string_view message);

extern const platform::SystemLog log;

class TraceFile {
 public:
  // Resolved once per process, from the home folder at first use.
  static const std::filesystem::path& url();
  // Stamps `line` now and queues its write.
  static void append(std::string_view line);
  // Waits until every line queued so far is written (for tests and orderly exits).
  static void flush();
};

}  // namespace recorder
