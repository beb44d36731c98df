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

std::optional<std::string> defaultHandler(const std::string& mimeType) {
  // A type is letters, digits and "+-./" (a scheme's characters and the slash): nothing else
  // reaches the shell.
  if (mimeType.empty() || !std::all_of(mimeType.begin(), mimeType.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '/';
      }))
    return std::nullopt;
  FILE* pipe = ::popen(("xdg-mime query default " + mimeType + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> schemeHandler(const std::string& scheme) {
  if (scheme.find('/') != std::string::npos) return std::nullopt;
  return defaultHandler("x-scheme-handler/" + scheme);
}

namespace {
// Opens `target` with xdg-open once an application is registered for `mimeType`.
void openWithHandler(const std::string& target, const std::string& mimeType,
                     std::function<void(std::optional<std::string>)> done) {
  BackgroundWork::shared().run("open-url", [target, mimeType, done = std::move(done)] {
    if (!defaultHandler(mimeType)) {
      if (done) done("no application handles " + mimeType);
      return;
    }
    openURL(target, done);
  });
}
}  // namespace

void openFolder(const std::string& folder, std::function<void(std::optional<std::string>)> done) {
  openWithHandler(folder, "inode/directory", std::move(done));
}

void openRegisteredURL(const std::string& url, std::function<void(std::optional<std::string>)> done) {
  const std::string scheme = url.substr(0, url.find(':'));
  if (url.find(':') == std::string::npos || scheme.find('/') != std::string::npos) {
    if (done) done("no application handles x-scheme-handler/" + scheme);
    return;
  }
  openWithHandler(url, "x-scheme-handler/" + scheme, std::move(done));
}

}  // namespace platform
