#include "recorder/services/sharing/crash_reports.h"

#include <string.h>

#include <cstdio>

#include "platform/core/files/files.h"
#include "platform/desktop/crash_reporter.h"

namespace recorder {

namespace {

constexpr size_t kStackCharacters = 12'000;

// The first `count` characters of UTF-8 text (a character is a lead byte and its continuations).
std::string firstCharacters(const std::string& text, size_t count) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) return text.substr(0, i);
  }
  return text;
}

std::string terminationReason(int64_t signo) {
  const char* name = sigabbrev_np(int(signo));
  const char* description = sigdescr_np(int(signo));
  if (!name) return "";
  return std::string("SIG") + name + (description ? std::string(": ") + description : "");
}

}  // namespace

std::filesystem::path CrashReports::folder() { return platform::dataFolder() / "Crash Reports"; }

AnalyticsProperties CrashReports::properties(const platform::CrashReport& report) {
  AnalyticsProperties p;
  if (report.kind == platform::CrashReport::Kind::crash) {
    // Linux has no exception type; the code is the signal's si_code.
    p["exception_type"] = int64_t(-1);
    p["exception_code"] = report.code ? *report.code : int64_t(-1);
    p["signal"] = report.signal ? *report.signal : int64_t(-1);
    p["termination_reason"] = report.signal ? terminationReason(*report.signal) : std::string();
    if (report.address) {
      char text[40];
      std::snprintf(text, sizeof text, "fault address 0x%llx", static_cast<unsigned long long>(*report.address));
      p["vm_region"] = std::string(text);
    } else {
      p["vm_region"] = std::string();
    }
  } else {
    p["hang_ms"] = report.hangMs ? *report.hangMs : int64_t(0);
  }
  p["crashed_version"] = report.version;
  p["crashed_build"] = report.build;
  p["os"] = report.os;
  p["platform"] = report.platform;
  if (report.stack) p["stack"] = firstCharacters(*report.stack, kStackCharacters);
  return p;
}

int CrashReports::deliver(Analytics& analytics, const std::filesystem::path& folder) {
  int delivered = 0;
  for (const auto& report : platform::CrashReporter::readReports(folder)) {
    // Taken first: a second launch at the same moment cannot send it again.
    auto taken = report.file;
    taken += ".taken";
    std::error_code error;
    std::filesystem::rename(report.file, taken, error);
    if (error) continue;
    analytics.capture(report.kind == platform::CrashReport::Kind::crash ? "app_crashed" : "app_hung",
                      properties(report));
    std::filesystem::remove(taken, error);
    ++delivered;
  }
  return delivered;
}

}  // namespace recorder
