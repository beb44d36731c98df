// Fetching, verifying and installing one model of the manifest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/crypto/sha256.h"
#include "recorder/services/transcription/model_store/model_store.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

int64_t fileLength(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

fs::path withSuffix(fs::path path, const char* suffix) {
  path += suffix;
  return path;
}

// Receives one response into the partial file: 200 starts it anew, 206 appends to it, 416 ends
// without a body; progress reports are at least 0.2 s apart.
class PartWriter {
 public:
  PartWriter(fs::path part, const std::function<void(int64_t)>& progress)
      : part_(std::move(part)), progress_(progress) {}
  ~PartWriter() { close(); }

  bool onResponse(int status) {
    if (status == 200 || status == 206) {
      file_ = std::fopen(part_.c_str(), status == 200 ? "wb" : "ab");
      if (!file_) {
        error_ = std::make_exception_ptr(platform::Error::fromErrno(errno, "Could not open " + part_.string()));
        return false;
      }
      received_ = status == 200 ? 0 : fileLength(part_);
      return true;
    }
    if (status != 416) error_ = std::make_exception_ptr(ModelStore::StoreError("HTTP " + std::to_string(status)));
    return false;
  }

  bool onData(std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
      error_ = std::make_exception_ptr(platform::Error::fromErrno(errno, "Could not write " + part_.string()));
      return false;
    }
    received_ += static_cast<int64_t>(data.size());
    const auto now = std::chrono::steady_clock::now();
    if (!reported_ || now - lastReport_ > std::chrono::milliseconds(200)) {
      reported_ = true;
      lastReport_ = now;
      if (progress_) progress_(received_);
    }
    return true;
  }

  // Closes the partial file; throws the first error met.
  void finish() {
    const bool closeFailed = close();
    if (error_) std::rethrow_exception(error_);
    if (closeFailed) throw platform::Error::fromErrno(errno, "Could not write " + part_.string());
  }

 private:
  bool close() {
    if (!file_) return false;
    const bool failed = std::fclose(file_) != 0;
    file_ = nullptr;
    return failed;
  }

  fs::path part_;
  const std::function<void(int64_t)>& progress_;
  std::FILE* file_ = nullptr;
  int64_t received_ = 0;
  bool reported_ = false;
  std::chrono::steady_clock::time_point lastReport_;
  std::exception_ptr error_;
};

}  // namespace

void RangeDownload::fetch(const std::string& url, const fs::path& destination, int64_t expected,
                          const std::function<void(int64_t)>& progress, const platform::HttpClient& client,
                          const std::atomic<bool>* cancel) {
  const fs::path part = withSuffix(destination, ".part");
  if (fs::exists(fs::symlink_status(destination))) fs::remove(destination);
  int64_t have = fileLength(part);
  if (expected > 0 && have > expected) {
    // Longer than the file can be: it belongs to something else; start over.
    fs::remove(part);
    have = 0;
  }
  if (expected == 0 || have < expected) {
    PartWriter writer(part, progress);
    platform::HttpRequest request{url, {}, std::nullopt};
    if (have > 0) request.rangeStart = have;
    client.stream(request,
                  {[&](int status) { return writer.onResponse(status); },
                   [&](std::string_view data) { return writer.onData(data); }},
                  cancel);
    writer.finish();
  }
  const int64_t size = fileLength(part);
  if (expected != 0 && size != expected) {
    // A complete transfer of the wrong length would fail the same way on every resume.
    std::error_code ec;
    fs::remove(part, ec);
    throw ModelStore::StoreError(destination.filename().string() + ": got " + std::to_string(size) + " of " +
                                 std::to_string(expected) + " bytes");
  }
  fs::rename(part, destination);
}

std::string ModelStore::sha256(const fs::path& file) { return platform::sha256OfFile(file); }

void ModelStore::install(const Manifest::Model& model, const std::string& manifestURL, const fs::path& modelsFolder,
                         const platform::HttpClient& client, const std::function<void(int64_t)>& progress,
                         const std::function<void()>& verifying, const std::atomic<bool>* cancel) {
  if (const auto reason = model.unsafeReason()) throw StoreError("Refused manifest entry: " + *reason);
  const fs::path staging = modelsFolder / ".staging" / (model.id + "-" + model.version);
  fs::create_directories(staging);
  int64_t done = 0;
  for (const auto& file : model.files) {
    const std::string text = file.url ? *file.url : model.id + "/" + model.version + "/" + file.path;
    const auto url = platform::HttpClient::resolve(manifestURL, text);
    if (!url) throw StoreError("Bad URL for " + file.path);
    const fs::path destination = staging / file.path;
    const fs::path marker = withSuffix(destination, ".ok");
    fs::create_directories(destination.parent_path());
    if (fs::exists(marker)) {
      done += file.size;
      continue;
    }
    // The manifest's sizes add up to at most INT64_MAX, but a server may send more than a size
    // says (or a file of unknown size, 0): the sum saturates instead of overflowing.
    const auto fileProgress = [&](int64_t n) {
      if (progress) progress(done + std::min(n, INT64_MAX - done));
    };
    RangeDownload::fetch(*url, destination, file.size, fileProgress, client, cancel);
    if (verifying) verifying();
    std::string expected = file.sha256;
    for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (sha256(destination) != expected) {
      std::error_code ec;
      fs::remove(destination, ec);
      throw StoreError("Checksum mismatch for " + file.path);
    }
    std::ofstream{marker};
    done += file.size;
  }
  for (const auto& file : model.files) {
    std::error_code ec;
    fs::remove(withSuffix(staging / file.path, ".ok"), ec);
  }
  platform::atomicWrite(staging / ".version", model.version);
  platform::replaceItem(staging, modelsFolder / model.id);
}

}  // namespace recorder
