#include "platform/desktop/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/core/concurrency/background_work.h"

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
  BackgroundWork::shared().run("open-url", [pid, done = std::move(done)] {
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
  });
}

std::optional<std::string> schemeHandler(const std::string& scheme) {
  // A scheme is letters, digits, "+", "-" and "." (RFC 3986): nothing else reaches the shell.
  if (scheme.empty() || !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  FILE* pipe = ::popen(("xdg-mime query default x-scheme-handler/" + scheme + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

void openRegisteredURL(const std::string& url, std::function<void(std::optional<std::string>)> done) {
  BackgroundWork::shared().run("open-url", [url, done = std::move(done)] {
    const std::string scheme = url.substr(0, url.find(':'));
    if (url.find(':') == std::string::npos || !schemeHandler(scheme)) {
      if (done) done("no application handles x-scheme-handler/" + scheme);
      return;
    }
    openURL(url, done);
  });
}

}  // namespace platform
