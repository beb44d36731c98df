#include "platform/core/files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/core/error.h"
#include "platform/core/files/files.h"

namespace platform {

FileLock FileLock::create(const std::filesystem::path& path) {
  // The file appears under its name only once it is locked: another process that finds the name
  // (a recovery scan trying every lock in the folder) can never take the lock first, nor find the
  // file unlocked and remove it as a leftover.
  std::string staging = (path.parent_path() / ".lock-XXXXXX").string();
  int fd = ::mkostemp(staging.data(), O_CLOEXEC);
  if (fd < 0) throw Error::fromErrno(errno, "Could not create " + path.filename().string());
  if (::fchmod(fd, 0644) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(staging.c_str());
    throw Error::fromErrno(err, "Could not lock " + path.filename().string());
  }
  try {
    renameNoReplace(staging, path);
  } catch (const Error& error) {
    ::close(fd);
    ::unlink(staging.c_str());
    throw Error::fromErrno(error.code(), "Could not create " + path.filename().string());
  }
  return FileLock(path, fd);
}

std::optional<FileLock> FileLock::tryExisting(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(path, fd);
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileLock::write(std::string_view content) {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
  return writeAll(fd_, content);
}

void FileLock::remove() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // while still held: nobody else can take a file that is gone
  release();
}

}  // namespace platform
