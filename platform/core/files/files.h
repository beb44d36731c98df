// File helpers: the user's home folder, atomic replacement of a file's content, a rename that
// never replaces an existing name, and appending to a file that is created when missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $HOME when set and not empty, else the password database's home folder.
std::filesystem::path homeDirectory();

// The first executable file named `program` in a folder of $PATH (/usr/bin:/bin when unset).
std::optional<std::filesystem::path> findInPath(const std::string& program);

// The recorder's data folder: "Library/Application Support/Reelhouse" under the home folder.
std::filesystem::path dataFolder();

// Writes `data` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so readers see either the old or the new content. Throws platform::Error on failure (the
// temporary file is removed).
void atomicWrite(const std::filesystem::path& path, std::string_view data);

// Moves `from` to `to` unless `to` exists already (renameat2 with RENAME_NOREPLACE; where the
// file system lacks it, a hard link followed by an unlink, which fails on an existing name too).
// Throws platform::Error (domain "POSIX", code EEXIST when `to` exists).
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts the folder (or file) `from` at `to`. When `to` exists the two are swapped in one step
// (renameat2 with RENAME_EXCHANGE), so `to` never stops existing, and the old content is then
// removed; otherwise `from` is renamed. Throws platform::Error when the swap or rename fails.
void replaceItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends `data` with one write to `path` opened O_APPEND|O_CREAT (mode 0644). The parent folder is
// never created. Returns false on any failure; never throws.
bool appendOrCreate(const std::filesystem::path& path, std::string_view data) noexcept;

// Writes all of `data` to `fd`, retrying short writes and interruptions. False on any other
// error (EPIPE included, when SIGPIPE is ignored; part of `data` may then have been written);
// never throws.
bool writeAll(int fd, std::string_view data) noexcept;

// True for a name that stays inside the folder it is joined to: not empty, not "." or "..", no
// '/' and no NUL.
bool isPlainFileName(std::string_view name);

// Opens `path` for reading when it is a regular file, and refuses anything else without blocking:
// the file is opened non-blocking (a named pipe without a writer, a device or a folder never
// stalls the caller) and checked with fstat before it is handed out. Returns the descriptor
// (close-on-exec; the caller closes it). Throws platform::Error (domain "POSIX") whose message is
// `failure` followed by the reason ("Could not open x.wav: No such file or directory", "…: not a
// regular file").
int openRegularFile(const std::filesystem::path& path, const std::string& failure);

// Reads a whole regular file of at most `maxBytes` bytes. A FIFO, a device or a folder is refused
// without blocking (it is opened non-blocking and checked before any read), and so is a file that
// is or grows larger than `maxBytes`. Throws platform::Error when it cannot be read.
std::string readFile(const std::filesystem::path& path, size_t maxBytes = SIZE_MAX);

}  // namespace platform
