// CrashReports: the crash and hang reports of earlier runs (written by the fatal-signal handler
// and the main-loop watchdog of platform/desktop) become analytics events at launch: one
// "app_crashed" per crash, one "app_hung" per hang, in the order they were written. Each report
// is handed over once: it is taken out of the folder before its event goes out, and is gone
// afterwards whether analytics sent it or not, so no report comes back at a later launch.
//
// Threading: any thread.
#pragma once

#include <filesystem>

#include "recorder/services/sharing/analytics.h"

namespace platform {
struct CrashReport;
}

namespace recorder {

class CrashReports {
 public:
  // "<data folder>/Crash Reports".
  static std::filesystem::path folder();
  // Sends and removes every report in `folder`; returns how many were handed over.
  static int deliver(Analytics& analytics, const std::filesystem::path& folder);
  // The event's properties for one report (stack cut to its first 12,000 characters).
  static AnalyticsProperties properties(const platform::CrashReport& report);
};

}  // namespace recorder
