#include "speech/foundation/models/asset_downloader.h"

#include <unistd.h>

#include "platform/core/files/files.h"

namespace auralith::AssetDownloader {

namespace fs = std::filesystem;

const DataWriter defaultDataWriter = [](const std::string& data, const fs::path& destination) {
  platform::atomicWrite(destination, data);
};

const FileMover defaultFileMover = [](const fs::path& source, const fs::path& destination) {
  if (fs::exists(fs::symlink_status(destination))) fs::remove_all(destination);
  fs::rename(source, destination);
};

namespace {
bool ok(int status) { return status >= 200 && status <= 299; }
}  // namespace

fs::path ensure(const Descriptor& d, const platform::HttpClient& session, const AppLogger& logger) {
  if (d.skipIfExists && fs::exists(d.destinationURL)) return d.destinationURL;
  if (d.destinationURL.has_parent_path()) fs::create_directories(d.destinationURL.parent_path());
  logger.info("Downloading " + d.description + "…");
  const platform::HttpRequest request{d.remoteURL, {}, std::nullopt};
  if (d.transferMode.kind == TransferMode::Kind::data) {
    auto r = session.get(request);
    if (!ok(r.status)) throw Error(d.description, r.status);
    d.transferMode.dataWriter(r.body, d.destinationURL);
  } else {
    // Beside the destination, so that the move stays on one file system.
    const fs::path temporary = d.destinationURL.parent_path() /
                               (".download-" + std::to_string(::getpid()) + "-" + d.destinationURL.filename().string());
    try {
      auto r = session.download(request, temporary);
      if (!ok(r.status)) throw Error(d.description, r.status);
      d.transferMode.fileMover(temporary, d.destinationURL);
    } catch (...) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw;
    }
  }
  logger.info("Cached " + d.description + " at " + d.destinationURL.string());
  return d.destinationURL;
}

std::string fetchData(const std::string& url, const std::string& description, const platform::HttpClient& session,
                      const AppLogger& logger) {
  logger.debug("Fetching " + description + " from " + url);
  auto r = session.get({url, {}, std::nullopt});
  if (!ok(r.status)) throw Error(description, r.status);
  return std::move(r.body);
}

}  // namespace auralith::AssetDownloader
