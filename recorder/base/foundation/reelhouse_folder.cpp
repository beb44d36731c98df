#include "recorder/base/foundation/reelhouse_folder.h"

#include <cstdlib>
#include <system_error>

#include "platform/core/files/files.h"

namespace recorder {

namespace fs = std::filesystem;

fs::path ReelhouseFolder::url() {
  const char* dir = std::getenv("FRAMEWELL_TAKES_DIR");
  if (dir && *dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    return ec ? fs::path(dir) : absolute;
  }
  return platform::homeDirectory() / "Library" / "Application Support" / "Framewell" / "Recordings";
}

fs::path ReelhouseFolder::ensure() {
  fs::path folder = url();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

}  // namespace recorder
