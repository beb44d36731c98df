// What a program needs of its own process: the requests to quit that Linux sends (SIGTERM from a
// service manager or logout, SIGINT from Ctrl-C, SIGHUP when the terminal goes) delivered as
// events on the main loop, broken pipes reported as errors instead of killing the process, and
// the build id of the running executable.
//
//   int main() {
//     platform::blockTerminationSignals();   // first, before any thread exists
//     platform::ignoreBrokenPipes();
//     platform::MainLoop loop;
//     platform::TerminationSignals quit(loop, [&](int signo) { ...; loop.quit(); });
//     loop.run();
//   }
//
// Threading: blockTerminationSignals and ignoreBrokenPipes once at start-up on the main thread;
// TerminationSignals is made and destroyed on its loop's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/concurrency/main_loop.h"

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and in every thread it creates later,
// so that they are only received through TerminationSignals.
void blockTerminationSignals();

// SIGPIPE is ignored process-wide: a write to a closed pipe or socket fails with EPIPE.
void ignoreBrokenPipes();

// Calls `onSignal` with the signal number on `loop` for every termination request that arrives
// while the object lives. The signals must have been blocked with blockTerminationSignals.
// Throws platform::Error when the signal descriptor cannot be made.
class TerminationSignals {
 public:
  TerminationSignals(MainLoop& loop, std::function<void(int)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  int fd_ = -1;
  std::function<void(int)> onSignal_;
  FdWatch watch_;
};

// The GNU build id of the running executable in lower-case hex, or "?" when it has none.
std::string executableBuildID();

}  // namespace platform
