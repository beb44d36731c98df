#include "platform/desktop/clipboard.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/files/files.h"

extern char** environ;

namespace platform {

bool copyTextToClipboard(const std::string& text) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  const char* argv[] = {"xclip", "-selection", "clipboard", "-in", nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  const bool written = spawned == 0 && writeAll(input[1], text);
  ::close(input[1]);
  if (spawned != 0) return false;
  // xclip reads the text, then leaves a child behind that serves it and exits itself.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
