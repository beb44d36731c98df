#include "tools/voxmend/audio_files.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "platform/core/error.h"

namespace voxmend {

namespace {

static_assert(std::endian::native == std::endian::little, "the sample files are written in native little-endian order");

constexpr double kRate = 48000;

void putBig(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void putLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void putText(std::vector<uint8_t>& out, const char* fourCC) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(fourCC[i]));
}

// 'caff' header, a 'desc' chunk for mono float32 little-endian at 48 kHz, then the 'data' chunk
// header (size -1: up to the end of the file) and its edit count.
std::vector<uint8_t> cafHeader() {
  std::vector<uint8_t> h;
  putText(h, "caff");
  putBig(h, 1, 2);
  putBig(h, 0, 2);
  putText(h, "desc");
  putBig(h, 32, 8);
  putBig(h, std::bit_cast<uint64_t>(kRate), 8);
  putText(h, "lpcm");
  putBig(h, 1 | 2, 4);  // float, little-endian
  putBig(h, 4, 4);      // bytes per packet
  putBig(h, 1, 4);      // frames per packet
  putBig(h, 1, 4);      // channels
  putBig(h, 32, 4);     // bits per channel
  putText(h, "data");
  putBig(h, UINT64_MAX, 8);
  putBig(h, 0, 4);  // edit count
  return h;
}
const std::vector<uint8_t>& headerOfFloatFiles() {
  static const std::vector<uint8_t> header = cafHeader();
  return header;
}
constexpr size_t kCafDataSizeOffset = 8 + 12 + 32 + 4;

std::vector<uint8_t> wavHeader(int64_t frames) {
  const uint64_t dataBytes = static_cast<uint64_t>(frames) * 2;
  std::vector<uint8_t> h;
  putText(h, "RIFF");
  putLittle(h, 36 + dataBytes, 4);
  putText(h, "WAVE");
  putText(h, "fmt ");
  putLittle(h, 16, 4);
  putLittle(h, 1, 2);  // integer PCM
  putLittle(h, 1, 2);  // channels
  putLittle(h, 48000, 4);
  putLittle(h, 48000 * 2, 4);
  putLittle(h, 2, 2);
  putLittle(h, 16, 2);
  putText(h, "data");
  putLittle(h, dataBytes, 4);
  return h;
}

}  // namespace

OpenFile::OpenFile(const std::filesystem::path& path, const char* mode) : path_(path) {
  file_ = std::fopen(path.c_str(), mode);
  if (!file_) fail("open");
}

OpenFile::~OpenFile() {
  if (file_) std::fclose(file_);
}

void OpenFile::fail(const char* what) {
  int err = errno ? errno : EIO;
  throw platform::Error::fromErrno(err, std::string("Could not ") + what + " " + path_.filename().string());
}

void OpenFile::write(const void* data, size_t bytes) {
  errno = 0;
  if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) fail("write");
}

size_t OpenFile::read(void* data, size_t bytes) {
  errno = 0;
  size_t n = std::fread(data, 1, bytes, file_);
  if (n < bytes && std::ferror(file_)) fail("read");
  return n;
}

void OpenFile::seek(int64_t offset) {
  errno = 0;
  if (fseeko(file_, offset, SEEK_SET) != 0) fail("seek in");
}

void OpenFile::close(bool sync) {
  if (!file_) return;
  FILE* f = std::exchange(file_, nullptr);
  errno = 0;
  bool ok = std::fflush(f) == 0 && (!sync || ::fsync(::fileno(f)) == 0);
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    errno = err ? err : errno;
    fail("finish");
  }
}

FloatFile::FloatFile(const std::filesystem::path& path) : file_(path, "wb") {
  const auto& header = headerOfFloatFiles();
  file_.write(header.data(), header.size());
}

void FloatFile::write(std::span<const float> samples) {
  file_.write(samples.data(), samples.size_bytes());
  frames_ += static_cast<int64_t>(samples.size());
}

void FloatFile::close() {
  std::vector<uint8_t> size;
  putBig(size, 4 + static_cast<uint64_t>(frames_) * 4, 8);
  file_.seek(kCafDataSizeOffset);
  file_.write(size.data(), size.size());
  file_.close(false);
}

FloatFileReader::FloatFileReader(const std::filesystem::path& path) : file_(path, "rb") {
  const auto& expected = headerOfFloatFiles();
  std::vector<uint8_t> header(expected.size());
  bool same = file_.read(header.data(), header.size()) == header.size() &&
              std::equal(header.begin(), header.begin() + kCafDataSizeOffset, expected.begin()) &&
              std::equal(header.end() - 4, header.end(), expected.end() - 4);
  if (!same)
    throw platform::Error(platform::FloatFileCode::notFloatFile,
                          "Not a float sample file: " + path.filename().string());
}

void FloatFileReader::seek(int64_t frame) { file_.seek(static_cast<int64_t>(headerOfFloatFiles().size()) + frame * 4); }

size_t FloatFileReader::read(std::span<float> into) { return file_.read(into.data(), into.size_bytes()) / 4; }

WavFile::WavFile(const std::filesystem::path& path) : file_(path, "wb") {
  auto header = wavHeader(0);
  file_.write(header.data(), header.size());
}

void WavFile::write(std::span<const float> samples) {
  converted_.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    converted_[i] = static_cast<int16_t>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  file_.write(converted_.data(), converted_.size() * 2);
  frames_ += static_cast<int64_t>(samples.size());
}

void WavFile::close() {
  auto header = wavHeader(frames_);
  file_.seek(0);
  file_.write(header.data(), header.size());
  file_.close(true);
}

}  // namespace voxmend
