// The files voxmend writes: float files (mono 32-bit float at 48 kHz in a Core Audio Format
// container) for the passes in between, and the final 16-bit WAV.
//
// Threading: one thread at a time per file.
// Errors: every operation that touches the disk throws platform::Error (domain "POSIX") with the
// system's reason and the file's name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

namespace voxmend {

// An open stdio file that closes itself; the base of the writers and the reader below.
class OpenFile {
 public:
  OpenFile(const std::filesystem::path& path, const char* mode);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  void write(const void* data, size_t bytes);
  size_t read(void* data, size_t bytes);
  void seek(int64_t offset);
  // Flushes to the disk (fsync) and closes; later calls do nothing.
  void close(bool sync);
  const std::filesystem::path& path() const { return path_; }

 private:
  [[noreturn]] void fail(const char* what);
  std::filesystem::path path_;
  FILE* file_ = nullptr;
};

// Writes mono 32-bit float samples at 48 kHz. `close()` completes the header; a file that was
// never closed still reads back (its data size says "to the end of the file").
class FloatFile {
 public:
  explicit FloatFile(const std::filesystem::path& path);
  void write(std::span<const float> samples);
  void close();
  int64_t frames() const { return frames_; }

 private:
  OpenFile file_;
  int64_t frames_ = 0;
};

// Reads a file made by FloatFile.
class FloatFileReader {
 public:
  explicit FloatFileReader(const std::filesystem::path& path);
  void seek(int64_t frame);
  // Fills `into` from the read position; returns the number of samples read (0 at the end).
  size_t read(std::span<float> into);

 private:
  OpenFile file_;
};

// Writes a RIFF WAVE file of 16-bit signed mono samples at 48 kHz from float samples (full scale
// +-1.0, rounded to nearest, clamped). `close()` completes the header and syncs the file to disk.
class WavFile {
 public:
  explicit WavFile(const std::filesystem::path& path);
  void write(std::span<const float> samples);
  void close();

 private:
  OpenFile file_;
  int64_t frames_ = 0;
  std::vector<int16_t> converted_;
};

}  // namespace voxmend
