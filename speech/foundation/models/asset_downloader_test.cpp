#include "speech/foundation/models/asset_downloader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/files/files.h"
#include "speech/foundation/testing/log_capture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;
using Server = testing_support::HttpTestServer;

TEST(AssetDownloaderTest, EnsureWritesReplacesOrSkips) {
  Server server([](const Server::Request& r) {
    if (r.target == "/voices.json") return Server::Response{200, {}, "{\"v\":2}", {}};
    return Server::Response{404, {}, "no", {}};
  });
  testing_support::TempDir dir;
  const platform::HttpClient session;
  const AppLogger logger("AssetDownloader");
  struct Case {
    const char* label;
    AssetDownloader::TransferMode mode;
    bool skipIfExists;
    const char* expected;
    size_t requests;
  } cases[] = {
      {"data replaces", AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter), false, "{\"v\":2}", 1},
      {"file replaces", AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover), false, "{\"v\":2}", 1},
      {"skip keeps", AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter), true, "old", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.clearRequests();
    const fs::path dest = dir.path() / "sub" / "voices.json";
    fs::create_directories(dest.parent_path());
    std::ofstream(dest) << "old";
    AssetDownloader::Descriptor d{"voices", server.url("/voices.json"), dest, c.skipIfExists, c.mode};
    EXPECT_EQ(AssetDownloader::ensure(d, session, logger), dest);
    EXPECT_EQ(platform::readFile(dest), c.expected);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(AssetDownloaderTest, BadStatusLeavesTheDestinationAlone) {
  Server server([](const Server::Request&) { return Server::Response{404, {}, "missing", {}}; });
  testing_support::TempDir dir;
  const fs::path dest = dir.path() / "table.bin";
  std::ofstream(dest) << "old";
  testing::LogCapture log;
  const AppLogger logger("AssetDownloader");
  for (auto mode : {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter),
                    AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)}) {
    try {
      AssetDownloader::ensure({"lookup table", server.url("/t"), dest, false, mode}, platform::HttpClient(), logger);
      ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& e) {
      EXPECT_EQ(e.statusCode(), 404);
      EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading lookup table");
    }
    EXPECT_EQ(platform::readFile(dest), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  EXPECT_THROW(AssetDownloader::fetchData(server.url("/t"), "t", platform::HttpClient(), logger),
               AssetDownloader::Error);
  EXPECT_TRUE(log.contains("Fetching t from " + server.url("/t")));
  EXPECT_FALSE(log.contains("Cached "));
}

}  // namespace
}  // namespace auralith
