// FileLock: an advisory lock (flock) on a small file, held by this process until the lock is
// destroyed or the process ends, however it ends. Other processes that try the same file learn
// that it is held without waiting.
//
//   auto lock = platform::FileLock::create(dir / ".take-1a2b3c4d.lock");   // held, or throws
//   auto other = platform::FileLock::tryExisting(path);                    // nothing while held
//
// Threading: one owner at a time.
// Errors: create throws platform::Error (errno) when the file cannot be made or locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class FileLock {
 public:
  // Makes a new file at `path` (refusing one that exists) and holds its lock.
  static FileLock create(const std::filesystem::path& path);
  // Holds the lock of the file at `path`, made when it is missing; nothing when another
  // holder has it or the file cannot be opened.
  static std::optional<FileLock> tryExisting(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }
  // Replaces the file's content (the lock stays held); false when the write failed.
  bool write(std::string_view content);
  // Deletes the file and lets the lock go.
  void remove();

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace platform
