// The system log: messages go to syslog(3) (journald picks them up) under a subsystem and a
// category. Tests install a capturing sink to see what was logged.
//
// Threading: any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

class SystemLog {
 public:
  // Info and Error are what most callers use; Debug, Notice (the log's default type) and Fault
  // complete syslog's range for the speech package's logger.
  enum class Level { Info, Error, Debug, Notice, Fault };
  using Sink = std::function<void(Level, std::string_view category, std::string_view message)>;

  SystemLog(std::string subsystem, std::string category);

  void info(std::string_view message) const { write(Level::Info, message); }
  void error(std::string_view message) const { write(Level::Error, message); }
  void log(Level level, std::string_view message) const { write(level, message); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Replaces syslog with `sink` for every logger of the process; an empty sink restores syslog.
  static void setSink(Sink sink);

 private:
  void write(Level level, std::string_view message) const;
  std::string subsystem_;
  std::string category_;
};

}  // namespace platform
