// MappedFile: a whole file mapped read-only into memory. The mapping stays valid after the file
// is deleted, until the object goes.
//
// Threading: immutable once made; read from any thread.
// Errors: the constructor throws platform::Error (domain "POSIX") when the file cannot be mapped.
#pragma once

#include <cstddef>
#include <filesystem>

namespace platform {

class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::byte* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const std::byte* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
