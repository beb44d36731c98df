// AssetDownloader: fetches one remote asset whose URL is known to one local file, or into memory,
// with the caller's HTTP session and logger (no header or token added).
//
//   AssetDownloader::Descriptor d{"voice table", url, cache / "voices.json", true,
//                                 AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)};
//   AssetDownloader::ensure(d, session, logger);
//
// Threading: synchronous on the caller's thread. Nothing is retried; a failed fetch leaves an
// existing destination untouched.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/error.h"
#include "platform/net/http_client.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

namespace AssetDownloader {

using DataWriter = std::function<void(const std::string& data, const std::filesystem::path& destination)>;
using FileMover = std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;

struct TransferMode {
  enum class Kind { data, file } kind;
  DataWriter dataWriter;
  FileMover fileMover;
  static TransferMode data(DataWriter w) { return {Kind::data, std::move(w), {}}; }
  static TransferMode file(FileMover m) { return {Kind::file, {}, std::move(m)}; }
};

struct Descriptor {
  std::string description;
  std::string remoteURL;
  std::filesystem::path destinationURL;
  bool skipIfExists = false;
  TransferMode transferMode;
};

// Writes atomically (a temporary file renamed over the destination).
extern const DataWriter defaultDataWriter;
// Removes whatever is at the destination, then moves the file there.
extern const FileMover defaultFileMover;

// Its code is the answer's HTTP status.
class Error : public platform::Error {
 public:
  Error(std::string description, int statusCode)
      : platform::Error(
            platform::AssetDownloaderCode{statusCode},
            "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description),
        description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  int statusCode() const { return code(); }

 private:
  std::string description_;
};

std::filesystem::path ensure(const Descriptor& descriptor, const platform::HttpClient& session,
                             const AppLogger& logger);
std::string fetchData(const std::string& url, const std::string& description, const platform::HttpClient& session,
                      const AppLogger& logger);

}  // namespace AssetDownloader

}  // namespace auralith
