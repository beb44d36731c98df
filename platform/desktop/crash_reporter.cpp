#include "platform/desktop/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/core/time/clock.h"
#include "platform/core/concurrency/executor.h"
#include "platform/core/files/files.h"
#include "platform/core/process/host_info.h"
#include "platform/core/concurrency/main_loop.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

std::string identityLines(const CrashReporterIdentity& identity) {
  const auto& host = HostInfo::current();
  return "version=" + identity.version + "\nbuild=" + identity.build + "\nos=" + host.osName + " " + host.osVersion +
         "\nplatform=" + host.arch + "\n";
}

// --- What the signal handler uses: filled in before it is installed, only read afterwards.
char gFolder[2048];
char gHeader[2048];
alignas(16) char gAltStack[64 * 1024];

// Appends text to a fixed buffer without allocating.
struct Line {
  char text[4096];
  size_t size = 0;
  Line& add(const char* s) {
    while (*s && size < sizeof text - 1) text[size++] = *s++;
    text[size] = 0;
    return *this;
  }
  Line& number(uint64_t value, int base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % uint64_t(base)];
      value /= uint64_t(base);
    } while (value);
    while (n && size < sizeof text - 1) text[size++] = digits[--n];
    text[size] = 0;
    return *this;
  }
  Line& signedNumber(int64_t value) {
    if (value < 0) {
      add("-");
      return number(uint64_t(-(value + 1)) + 1);
    }
    return number(uint64_t(value));
  }
};

void writeText(int fd, const char* text, size_t size) {
  while (size) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

void onFatalSignal(int signo, siginfo_t* info, void*) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Line name;
  name.add(gFolder).add("/crash-").number(uint64_t(now.tv_sec)).add("-").number(uint64_t(::getpid()));
  Line temporary = name;
  temporary.add(".writing");
  name.add(".report");
  const int fd = ::open(temporary.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    Line facts;
    facts.add("kind=crash\nsignal=").number(uint64_t(signo)).add("\n");
    if (info) {
      facts.add("code=").signedNumber(info->si_code).add("\n");
      if (signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE)
        facts.add("address=0x").number(reinterpret_cast<uintptr_t>(info->si_addr), 16).add("\n");
    }
    writeText(fd, gHeader, std::strlen(gHeader));
    writeText(fd, facts.text, facts.size);
    writeText(fd, "stack:\n", 7);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.text, name.text);
  }
  // The handler was installed once (SA_RESETHAND): the signal now does what it would have done.
  ::raise(signo);
}

std::optional<int64_t> parseInteger(const std::string& text, int base = 10) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, base);
  if (errno || *end) return std::nullopt;
  return value;
}

}  // namespace

void CrashReporter::install(const fs::path& folder, const CrashReporterIdentity& identity) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // The handler adds the kind and the signal's facts to these identity lines.
  const std::string lines = identityLines(identity);
  std::snprintf(gFolder, sizeof gFolder, "%s", folder.c_str());
  std::snprintf(gHeader, sizeof gHeader, "%s", lines.c_str());
  // backtrace loads its unwinder on first use, which allocates: do that now, not in the handler.
  void* warmUp[2];
  ::backtrace(warmUp, 2);
  // A stack overflow leaves no stack for the handler: it runs on a stack of its own.
  stack_t alternate{};
  alternate.ss_sp = gAltStack;
  alternate.ss_size = sizeof gAltStack;
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signo : kFatalSignals) ::sigaction(signo, &action, nullptr);
}

std::vector<CrashReport> CrashReporter::readReports(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, CrashReport>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".report" || !entry.is_regular_file(error)) continue;
    std::string text;
    try {
      text = readFile(entry.path());
    } catch (...) {
      continue;  // gone or unreadable: another launch took it
    }
    CrashReport report;
    report.file = entry.path();
    std::istringstream in(text);
    std::string line;
    bool known = false;
    while (std::getline(in, line)) {
      if (line == "stack:") {
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!rest.empty()) report.stack = rest;
        break;
      }
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      if (key == "kind") {
        known = value == "crash" || value == "hang";
        report.kind = value == "hang" ? CrashReport::Kind::hang : CrashReport::Kind::crash;
      } else if (key == "signal") {
        report.signal = parseInteger(value);
      } else if (key == "code") {
        report.code = parseInteger(value);
      } else if (key == "address" && value.rfind("0x", 0) == 0) {
        if (auto a = parseInteger(value.substr(2), 16)) report.address = uint64_t(*a);
      } else if (key == "hang_ms") {
        report.hangMs = parseInteger(value);
      } else if (key == "version") {
        report.version = value;
      } else if (key == "build") {
        report.build = value;
      } else if (key == "os") {
        report.os = value;
      } else if (key == "platform") {
        report.platform = value;
      }
    }
    if (!known) continue;
    found.emplace_back(entry.last_write_time(error), std::move(report));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.file < b.second.file;
  });
  std::vector<CrashReport> reports;
  for (auto& [time, report] : found) reports.push_back(std::move(report));
  return reports;
}

struct HangWatchdog::State {
  std::atomic<int64_t> beatNs{0};
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  QueueTimer timer;
};

HangWatchdog::HangWatchdog(MainLoop& loop, fs::path folder, CrashReporterIdentity identity,
                           std::chrono::milliseconds threshold)
    : state_(std::make_shared<State>()) {
  const auto& clock = MonotonicClock::shared();
  state_->beatNs = clock.nowNanoseconds();
  state_->timer = loop.scheduleTimer(std::chrono::milliseconds(100),
                                     [state = state_, &clock] { state->beatNs = clock.nowNanoseconds(); });
  thread_ =
      std::thread([state = state_, folder = std::move(folder), lines = identityLines(identity), threshold, &clock] {
        pthread_setname_np(pthread_self(), "reelhouse.watchdog");
        std::error_code ignored;
        int count = 0;
        std::optional<fs::path> current;  // the report of the hang going on
        int64_t longestMs = 0;
        auto write = [&](int64_t ms) {
          try {
            fs::create_directories(folder, ignored);
            atomicWrite(*current, "kind=hang\nhang_ms=" + std::to_string(ms) + "\n" + lines);
          } catch (...) {
            // A report that cannot be written is lost; the program goes on.
          }
        };
        std::unique_lock lock(state->mutex);
        while (!state->wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->stopping; })) {
          const int64_t stillMs = (clock.nowNanoseconds() - state->beatNs.load()) / 1'000'000;
          if (stillMs > threshold.count()) {
            if (!current) {
              const auto stamp =
                  std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
              current = folder / ("hang-" + std::to_string(stamp) + "-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(++count) + ".report");
              longestMs = stillMs;
              write(longestMs);  // a process killed while it hangs still leaves its report
            }
            longestMs = std::max(longestMs, stillMs);
          } else if (current) {
            write(longestMs);
            current.reset();
          }
        }
      });
}

HangWatchdog::~HangWatchdog() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  thread_.join();
}

}  // namespace platform
