#include "speech/diarization/offline/core/diarization_log.h"

#include <cstdio>

namespace auralith {

DiarizationLog::DiarizationLog(std::string category) : log_(std::move(category)) {}

void DiarizationLog::debug(std::string_view message) const { log_.debug(std::string(message)); }
void DiarizationLog::info(std::string_view message) const { log_.info(std::string(message)); }
void DiarizationLog::warning(std::string_view message) const { log_.warning(std::string(message)); }
void DiarizationLog::error(std::string_view message) const { log_.error(std::string(message)); }

DiarizationLog::Interval::Interval(const DiarizationLog& log, std::string name)
    : log_(log), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

void DiarizationLog::Interval::end() {
  if (!open_) return;
  open_ = false;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, " took %.2f ms", ms);
  log_.debug(name_ + buf);
}

}  // namespace auralith
