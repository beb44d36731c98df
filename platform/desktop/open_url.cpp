#include "platform/desktop/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

void openURL(const std::string& url, std::function<void(std::optional<std::string>)> done) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    if (done) done(std::string("could not start xdg-open: ") + std::strerror(error));
    return;
  }
  // The child is reaped (and its answer reported) without holding up the caller.
  std::thread([pid, done = std::move(done)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!done) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      done(std::nullopt);
    } else {
      done(WIFEXITED(status) ? "xdg-open exited with status " + std::to_string(WEXITSTATUS(status))
                             : std::string("xdg-open ended by a signal"));
    }
  }).detach();
}

}  // namespace platform
