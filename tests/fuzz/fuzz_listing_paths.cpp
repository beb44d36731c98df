// The hub listing's path guard: a path it lets through is stored below the repository folder.
#include "speech/foundation/models/download_utils.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(fuzz::text(data, size));
  if (!auralith::DownloadUtils::isSafeRepositoryPath(path)) return 0;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) __builtin_trap();  // NUL cuts a path short; no control character names a file
  const auto joined = (std::filesystem::path("/cache/repo") / path).lexically_normal().string();
  if (joined.rfind("/cache/repo/", 0) != 0) __builtin_trap();
  return 0;
}
