#include "platform/core/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/core/error.h"

extern char** environ;

namespace platform {

ChildProcess::ChildProcess(pid_t pid, int in, int out, TaskHandle<int> exit)
    : pid_(pid), stdin_(in), stdout_(out), exit_(std::move(exit)) {}

ChildProcess::~ChildProcess() {
  closeInput();
  if (stdout_ >= 0) ::close(stdout_);
}

void ChildProcess::closeInput() {
  if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
}

void ChildProcess::kill() {
  // Until the waiting thread has reaped it, the pid still names this child.
  if (!exit_.isDone()) ::kill(pid_, SIGKILL);
}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments, Options options) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
  };
  if ((options.pipeInput && ::pipe2(in, O_CLOEXEC) != 0) || (options.pipeOutput && ::pipe2(out, O_CLOEXEC) != 0)) {
    const int e = errno;
    closeAll();
    throw Error(PosixCode{e}, "Cannot make a pipe for " + executable.string());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeInput) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.pipeOutput) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The child starts with default signal handling and no blocked signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStrings;
  argvStrings.push_back(executable.string());
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (in[0] >= 0) ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);
  if (rc != 0) {
    for (int fd : {in[1], out[0]})
      if (fd >= 0) ::close(fd);
    throw Error(PosixCode{rc}, "Cannot start " + executable.string() + ": " + std::string(std::strerror(rc)));
  }

  auto state = std::make_shared<detail::SharedState<int>>();
  std::thread([pid, state] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->fulfil(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }).detach();
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, in[1], out[0], TaskHandle<int>(state)));
}

}  // namespace platform
