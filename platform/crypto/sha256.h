// SHA-256 on OpenSSL: a running digest fed in pieces, and the digest of a whole file read in
// bounded chunks.
//
//   platform::Sha256 d; d.update("abc"); std::string hex = d.finishHex();  // "ba7816bf…"
//
// Threading: one digest per thread. Errors: `sha256OfFile` throws platform::Error when the file
// cannot be opened or read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the file `chunkBytes` at a time (the whole file is never held in memory).
std::string sha256OfFile(const std::filesystem::path& file, size_t chunkBytes = 8 * 1024 * 1024);

}  // namespace platform
