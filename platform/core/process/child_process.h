// ChildProcess: a program started with posix_spawn, with its standard input and output as pipes
// when asked (else the null device; standard error always goes to the null device). Environment
// and working folder are inherited. `exited()` waits for the end on a thread of its own, so a
// task awaits it without blocking its executor.
//
//   auto child = platform::ChildProcess::spawn("/usr/bin/uv", {"run", "align.py"}, {});
//   std::optional<int> status = co_await platform::firstOf(60, [&] { return child->exited(); });
//   if (!status) child->kill();
//
// Threading: any thread; `exited()` may be awaited by any number of tasks.
// Errors: `spawn` throws platform::Error (domain "POSIX", the errno) when the program cannot be
// started; nothing else throws.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/concurrency/task.h"

namespace platform {

class ChildProcess {
 public:
  struct Options {
    bool pipeInput = false;   // stdinFd() is the write end of the child's standard input
    bool pipeOutput = false;  // stdoutFd() is the read end of the child's standard output
  };

  static std::shared_ptr<ChildProcess> spawn(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments, Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  // Closes the write end of the child's standard input (the child reads its end).
  void closeInput();
  // Stops the child at once (SIGKILL); nothing when it has ended.
  void kill();
  // The exit status, or 128 + the signal that ended it.
  Task<int> exited() const { return exit_.value(); }

 private:
  ChildProcess(pid_t pid, int in, int out, TaskHandle<int> exit);
  pid_t pid_;
  int stdin_;
  int stdout_;
  TaskHandle<int> exit_;
};

}  // namespace platform
