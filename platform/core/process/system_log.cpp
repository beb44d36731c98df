#include "platform/core/process/system_log.h"

#include <syslog.h>

#include <mutex>

namespace platform {

namespace {
std::mutex gSinkMutex;
SystemLog::Sink& sink() {
  static SystemLog::Sink s;
  return s;
}
}  // namespace

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SystemLog::setSink(Sink s) {
  std::lock_guard lock(gSinkMutex);
  sink() = std::move(s);
}

void SystemLog::write(Level level, std::string_view message) const {
  {
    std::lock_guard lock(gSinkMutex);
    if (sink()) {
      sink()(level, category_, message);
      return;
    }
  }
  int priority = LOG_INFO;
  switch (level) {
    case Level::Info: priority = LOG_INFO; break;
    case Level::Error: priority = LOG_ERR; break;
    case Level::Debug: priority = LOG_DEBUG; break;
    case Level::Notice: priority = LOG_NOTICE; break;
    case Level::Fault: priority = LOG_CRIT; break;
  }
  syslog(LOG_USER | priority, "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(), static_cast<int>(message.size()),
         message.data());
}

}  // namespace platform
