#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/core/error.h"

namespace tools {

namespace fs = std::filesystem;

bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ec);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b), ec);
  return ca.lexically_normal() == cb.lexically_normal();
}

void refuseInputs(const fs::path& output, const std::vector<fs::path>& inputs) {
  const fs::path part = output.string() + ".part";
  for (const fs::path& input : inputs) {
    if (sameFile(output, input))
      throw platform::Error(platform::OutputCode::sameAsInput,
                            "the output " + output.string() + " is the input " + input.string());
    if (sameFile(part, input))
      throw platform::Error(platform::OutputCode::sameAsInput,
                            "the output's temporary file " + part.string() + " is the input " + input.string());
  }
}

void checkOutput(const fs::path& output, const std::vector<fs::path>& inputs, MissingFolders folders) {
  refuseInputs(output, inputs);
  auto refuse = [&](int err) { return platform::Error::fromErrno(err, "cannot write " + output.string()); };
  std::error_code ec;
  if (!output.has_filename() || fs::is_directory(output, ec)) throw refuse(EISDIR);
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!fs::exists(folder, ec)) {
    if (folders == MissingFolders::refuse) throw refuse(ENOENT);
    // The folders will be made from the nearest one that exists.
    fs::path existing = folder;
    while (existing.has_parent_path() && existing != existing.parent_path() && !fs::exists(existing, ec))
      existing = existing.parent_path();
    if (!fs::exists(existing, ec)) existing = ".";
    if (!fs::is_directory(existing, ec)) throw refuse(ENOTDIR);
    if (::access(existing.c_str(), W_OK | X_OK) != 0) throw refuse(errno);
    return;
  }
  // The folder exists: creating the ".part" there is the one test that holds for every user and
  // file system.
  const fs::path part = output.string() + ".part";
  fs::remove(part, ec);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw refuse(errno);
  ::close(fd);
  fs::remove(part, ec);
}

OutputFile::OutputFile(fs::path output, const std::vector<fs::path>& inputs)
    : output_(std::move(output)), part_(output_.string() + ".part") {
  refuseInputs(output_, inputs);
  std::error_code ignored;
  fs::remove(part_, ignored);  // a stale one, or a link that would be written through
}

OutputFile::~OutputFile() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove(part_, ignored);
}

void OutputFile::commit() {
  if (std::rename(part_.c_str(), output_.c_str()) != 0)
    throw platform::Error::fromErrno(errno, "cannot move " + part_.string() + " to " + output_.string());
  committed_ = true;
}

}  // namespace tools
