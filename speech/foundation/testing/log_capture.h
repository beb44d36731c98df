// LogCapture: collects what the speech package logs while it lives (tests only).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/process/system_log.h"

namespace auralith::testing {

class LogCapture {
 public:
  struct Line {
    platform::SystemLog::Level type;
    std::string category;
    std::string message;
  };
  LogCapture() {
    platform::SystemLog::setSink([this](platform::SystemLog::Level t, std::string_view c, std::string_view m) {
      std::lock_guard lock(mutex_);
      lines_.push_back({t, std::string(c), std::string(m)});
    });
  }
  ~LogCapture() { platform::SystemLog::setSink({}); }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Messages that contain `part`.
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.message.find(part) != std::string::npos) out.push_back(l.message);
    return out;
  }
  bool contains(const std::string& part) const { return !matching(part).empty(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace auralith::testing
