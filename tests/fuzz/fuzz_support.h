// What the fuzz targets share: the input as text, as a file, or cut into parts.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/files/files.h"

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input cut at every "\n--\n": one part per file of a case.
inline std::vector<std::string> parts(std::string_view input, size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const size_t cut = input.find("\n--\n");
    if (cut == std::string_view::npos) break;
    out.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 4);
  }
  out.emplace_back(input);
  out.resize(count);
  return out;
}

// A private folder for the whole run, emptied for each input.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-fuzz-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Empties the folder.
  void clear() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
      std::filesystem::remove_all(entry.path(), ec);
  }
  std::filesystem::path write(const std::string& name, std::string_view data) const {
    platform::atomicWrite(path_ / name, data);
    return path_ / name;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fuzz
