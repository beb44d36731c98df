#include "platform/core/files/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/core/error.h"

namespace platform {

namespace fs = std::filesystem;

std::optional<fs::path> findInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

fs::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path dataFolder() { return homeDirectory() / "Library" / "Application Support" / "Reelhouse"; }

bool writeAll(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void atomicWrite(const fs::path& path, std::string_view data) {
  std::random_device rd;
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(rd()) + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw Error::fromErrno(errno, "Could not create " + tmp.string());
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    throw Error::fromErrno(err, "Could not write " + path.string());
  }
}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot rename without replacing: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return;
    }
    err = errno;
  }
  throw Error::fromErrno(err, "Could not move " + from.filename().string() + " to " + to.filename().string());
}

void replaceItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (std::filesystem::symlink_status(to, ec).type() == std::filesystem::file_type::not_found) {
    if (::rename(from.c_str(), to.c_str()) != 0)
      throw Error::fromErrno(errno, "Could not move " + from.string() + " to " + to.string());
    return;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
    throw Error::fromErrno(errno, "Could not replace " + to.string() + " with " + from.string());
  std::filesystem::remove_all(from, ec);  // now the old content; a leftover only wastes space
}

bool appendOrCreate(const fs::path& path, std::string_view data) noexcept {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data);
  ::close(fd);
  return ok;
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

int openRegularFile(const fs::path& path, const std::string& failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw Error::fromErrno(errno, failure);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw Error::fromErrno(err, failure);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(PosixCode{EINVAL}, failure + ": not a regular file");
  }
  return fd;
}

std::string readFile(const fs::path& path, size_t maxBytes) {
  const int fd = openRegularFile(path, "Could not read " + path.string());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error::fromErrno(errno, "Could not read " + path.string());
  const auto tooLarge = [&] {
    return Error::fromErrno(EFBIG,
                            "Could not read " + path.string() + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  if (static_cast<uint64_t>(st.st_size) > maxBytes) throw tooLarge();
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error::fromErrno(errno, "Could not read " + path.string());
    if (n == 0) return data;
    if (static_cast<size_t>(n) > maxBytes - data.size()) throw tooLarge();
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace platform
