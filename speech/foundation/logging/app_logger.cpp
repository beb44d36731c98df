#include "speech/foundation/logging/app_logger.h"

#include "platform/core/time/wall_clock.h"

namespace auralith {

std::string AppLogger::defaultSubsystem = "com.sondera";

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<Level>(raw);
}

platform::SystemLog::Level AppLogger::systemType(Level level) {
  using T = platform::SystemLog::Level;
  switch (level) {
    case Level::debug: return T::Debug;
    case Level::info: return T::Info;
    case Level::notice: return T::Notice;
    case Level::warning:
    case Level::error: return T::Error;
    case Level::fault: return T::Fault;
  }
  return T::Info;
}

AppLogger::AppLogger(std::string category) : log_(defaultSubsystem, std::move(category)) {}
AppLogger::AppLogger(std::string subsystem, std::string category) : log_(std::move(subsystem), std::move(category)) {}

void AppLogger::log(Level level, const std::string& message) const { log_.log(systemType(level), message); }

std::string LogConsole::format(AppLogger::Level level, const std::string& category, const std::string& message) {
  static const char* names[] = {"debug", "info", "notice", "warning", "error", "fault"};
  return platform::formatTimeOfDayMillis(std::chrono::system_clock::now()) + " [" + names[static_cast<int>(level)] +
         "] [" + category + "] " + message;
}

}  // namespace auralith
