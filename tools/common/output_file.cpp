#include "tools/common/output_file.h"

#include <sys/stat.h>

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
