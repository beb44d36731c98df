// Crash and hang reports written for the next launch.
//
// CrashReporter::install puts a handler on the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP). On such a signal it writes one report file into the folder — with only
// async-signal-safe calls: open, write, rename and the pre-loaded backtrace — and then lets the
// signal end the process as it would have. HangWatchdog watches the main loop from a thread of
// its own and writes a hang report when the loop has not turned for the threshold; the report
// is rewritten with the whole duration once the loop turns again.
//
// Report files are "crash-<time>-<pid>.report" and "hang-<time>-<pid>-<n>.report": lines of
// "key=value" (kind, signal, code, address, hang_ms, version, build, os, platform) and then,
// after a line "stack:", the call stack. `readReports` lists the folder's reports, oldest first.
//
// Threading: install on the main thread before other threads start; readReports on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class MainLoop;

struct CrashReport {
  enum class Kind { crash, hang };
  std::filesystem::path file;
  Kind kind = Kind::crash;
  std::optional<int64_t> signal;             // crash: the signal number
  std::optional<int64_t> code;               // crash: the signal's si_code
  std::optional<uint64_t> address;           // crash: the faulting address (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
  std::optional<int64_t> hangMs;             // hang: how long the main loop stood still
  std::string version, build, os, platform;  // of the process that wrote the report
  std::optional<std::string> stack;
};

struct CrashReporterIdentity {
  std::string version;
  std::string build;
};

class CrashReporter {
 public:
  // Installs the fatal-signal handler; the folder is created now. Later calls replace the folder.
  static void install(const std::filesystem::path& folder, const CrashReporterIdentity& identity);
  // The reports in `folder`, oldest first; unreadable files are skipped.
  static std::vector<CrashReport> readReports(const std::filesystem::path& folder);
};

class HangWatchdog {
 public:
  HangWatchdog(MainLoop& loop, std::filesystem::path folder, CrashReporterIdentity identity,
               std::chrono::milliseconds threshold = std::chrono::seconds(2));
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform
