// AppLogger: the speech package's logger, one category per component, writing only to the
// system log (platform::SystemLog: syslog, or a test's sink). Messages are built by the caller.
//
//   static const auralith::AppLogger logger("DownloadUtils");
//   logger.info("Found " + folder + " locally, no download needed");
//
// Threading: immutable; use from any thread. `defaultSubsystem` is read when a logger is made:
// set it once, before the package's first component is made.
#pragma once

#include <optional>
#include <string>

#include "platform/core/process/system_log.h"

namespace auralith {

class AppLogger {
 public:
  enum class Level { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };
  // The level with that raw value (0 to 5), or nothing.
  static std::optional<Level> levelFromRaw(int rawValue);
  // The system log type a level is written with (warning and error share the error type).
  static platform::SystemLog::Level systemType(Level level);

  static std::string defaultSubsystem;  // initially "com.sondera"

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return log_.subsystem(); }
  const std::string& category() const { return log_.category(); }

  void debug(const std::string& message) const { log(Level::debug, message); }
  void info(const std::string& message) const { log(Level::info, message); }
  void notice(const std::string& message) const { log(Level::notice, message); }
  void warning(const std::string& message) const { log(Level::warning, message); }
  void error(const std::string& message) const { log(Level::error, message); }
  void fault(const std::string& message) const { log(Level::fault, message); }

 private:
  void log(Level level, const std::string& message) const;
  platform::SystemLog log_;
};

// A console line for a message: "HH:mm:ss.SSS [level] [category] message". Nothing in the
// package writes to the console; this is for developer tools that want to.
struct LogConsole {
  static std::string format(AppLogger::Level level, const std::string& category, const std::string& message);
};

}  // namespace auralith
