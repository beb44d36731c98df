// Logging of the offline diarization stages: the package logger under one category per stage,
// and named intervals that mark the heavy steps (their durations logged at debug level).
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "speech/foundation/logging/app_logger.h"

namespace auralith {

class DiarizationLog {
 public:
  explicit DiarizationLog(std::string category);

  void debug(std::string_view message) const;
  void info(std::string_view message) const;
  void warning(std::string_view message) const;
  void error(std::string_view message) const;

  // Marks one interval from construction to destruction (or end()).
  class Interval {
   public:
    Interval(const DiarizationLog& log, std::string name);
    ~Interval() { end(); }
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;
    void end();

   private:
    const DiarizationLog& log_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
    bool open_ = true;
  };
  Interval interval(std::string name) const { return Interval(*this, std::move(name)); }

 private:
  AppLogger log_;
};

}  // namespace auralith
