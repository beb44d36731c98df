#include "speech/foundation/models/download_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "platform/core/files/files.h"
#include "speech/foundation/models/model_registry.h"
#include "speech/foundation/testing/fake_hub.h"
#include "speech/foundation/testing/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;
using HubError = DownloadUtils::HuggingFaceDownloadError;

const std::string kRepo = "Sondera/silero-vad-coreml";
const std::string kBundle = ModelNames::VAD::sileroVadFile;

std::string modelBytes() { return platform::readFile(testing_support::binaryDir() / "testdata/onnx/ml/scale.onnx"); }

class DownloadUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) unsetenv(v);
    setenv("REGISTRY_URL", hub.url().c_str(), 1);
    hub.addFile(kRepo, kBundle + "/model.onnx", modelBytes());
    hub.addFile(kRepo, kBundle + "/metadata.json", "{}");
    hub.addFile(kRepo, "other-variant.mlmodelc/model.onnx", "x");
    hub.addFile(kRepo, "README.md", "# read me");
    hub.addFile(kRepo, "config.json", "{}");
    hub.addFile(kRepo, "notes.txt", "n");
  }
  DownloadUtils::Models load() {
    return DownloadUtils::loadModels(Repo::vad, {kBundle}, cache.path(), platform::ComputeUnits::cpuOnly);
  }
  fs::path repoFolder() const { return cache.path() / "silero-vad-coreml"; }

  testing::FakeHub hub;
  testing_support::TempDir cache;
};

TEST_F(DownloadUtilsTest, FetchesOnlyRequiredBundlesAndSideFilesThenLoadsFromTheCache) {
  auto models = load();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models.at(kBundle)->inputs().at(0).name, "x");
  for (const char* kept : {"config.json", "notes.txt", "silero-vad-unified-256ms-v6.0.0.mlmodelc/metadata.json"})
    EXPECT_TRUE(fs::exists(repoFolder() / kept)) << kept;
  EXPECT_FALSE(fs::exists(repoFolder() / "README.md"));
  EXPECT_FALSE(fs::exists(repoFolder() / "other-variant.mlmodelc"));
  EXPECT_EQ(hub.targets("/api/models/"), (std::vector<std::string>{"/api/models/" + kRepo + "/tree/main",
                                                                   "/api/models/" + kRepo + "/tree/main/" + kBundle}));
  hub.clearRequests();
  fs::remove(repoFolder() / "config.json");  // a missing side file alone causes no download
  EXPECT_EQ(load().size(), 1u);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DownloadUtilsTest, BundleWithoutItsModelFileIsPurgedAndFetchedOnceMore) {
  fs::create_directories(repoFolder() / kBundle);
  std::ofstream(repoFolder() / "stale.json") << "{}";
  testing::LogCapture log;
  EXPECT_EQ(load().size(), 1u);
  EXPECT_TRUE(log.contains("Missing model.onnx in " + kBundle));
  EXPECT_TRUE(log.contains("First load failed: Missing model.onnx in model: " + kBundle));
  EXPECT_FALSE(fs::exists(repoFolder() / "stale.json"));
  EXPECT_EQ(hub.targets("/" + kRepo + "/resolve/main/" + kBundle + "/model.onnx").size(), 1u);
}

TEST_F(DownloadUtilsTest, ProgressLinesCountSkippedFiles) {
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".json";
    hub.addFile(kRepo, name, "{}");
    fs::create_directories(repoFolder());
    std::ofstream(repoFolder() / name) << "{}";
  }
  for (int i = 0; i < 6; ++i) hub.addFile(kRepo, kBundle + "/w" + std::to_string(i) + ".bin", "w");
  hub.addFile(kRepo, kBundle + "/weights 1.bin", "spaced");
  // Kept in listing order: the 12 existing a*.json, config.json, notes.txt, then the bundle's 9 files.
  testing::LogCapture log;
  load();
  const auto lines = log.matching("Downloaded ");
  const auto found = log.matching("files to download");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "Found 23 files to download");
  EXPECT_EQ(lines, (std::vector<std::string>{"Downloaded 20/23 files", "Downloaded 23/23 files",
                                             "Downloaded all required models for silero-vad-coreml"}));
  // A path with a space is requested percent-encoded and stored under its plain name.
  EXPECT_EQ(hub.targets("/" + kRepo + "/resolve/main/" + kBundle + "/weights%201.bin").size(), 1u);
  EXPECT_EQ(platform::readFile(repoFolder() / kBundle / "weights 1.bin"), "spaced");
  EXPECT_TRUE(hub.targets("/" + kRepo + "/resolve/main/a01.json").empty());
}

TEST_F(DownloadUtilsTest, UnsafeListingPathsAreSkippedAndLogged) {
  for (const char* bad : {"../evil.json", "/abs.json", "a//b.json", "./dot.json", "a\\b.json", ""})
    hub.addListingEntry(kRepo, "", bad, "file");
  hub.addListingEntry(kRepo, "", "..", "directory");
  hub.addListingEntry(kRepo, kBundle, kBundle + "/../../escape.txt", "file");
  testing::LogCapture log;
  EXPECT_EQ(load().size(), 1u);
  EXPECT_EQ(log.matching("Skipping unsafe path").size(), 8u);
  EXPECT_FALSE(fs::exists(cache.path() / "evil.json"));
  EXPECT_FALSE(fs::exists(cache.path() / "escape.txt"));
  for (const auto& t : hub.targets()) EXPECT_EQ(t.find(".."), std::string::npos) << t;
}

TEST_F(DownloadUtilsTest, HubFailuresBecomeTypedErrors) {
  struct Case {
    const char* label;
    std::string target;
    int status;
    HubError::Kind kind;
    std::string text;
  } cases[] = {
      {"listing 429", "/api/models/" + kRepo + "/tree/main", 429, HubError::Kind::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while listing files"},
      {"file 503", "/" + kRepo + "/resolve/main/config.json", 503, HubError::Kind::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while downloading config.json"},
      {"file 404", "/" + kRepo + "/resolve/main/notes.txt", 404, HubError::Kind::downloadFailed,
       "Failed to download notes.txt: HTTP error 404"},
      {"listing not an array", "/api/models/" + kRepo + "/tree/main/" + kBundle, 401, HubError::Kind::modelNotFound,
       "Model file not found: " + kBundle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeHub failing;
    setenv("REGISTRY_URL", failing.url().c_str(), 1);
    failing.addFile(kRepo, kBundle + "/model.onnx", modelBytes());
    failing.addFile(kRepo, "config.json", "{}");
    failing.addFile(kRepo, "notes.txt", "n");
    failing.failTarget(c.target, c.status);
    try {
      load();
      ADD_FAILURE() << "no error";
    } catch (const HubError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.what(), c.text);
      if (c.kind == HubError::Kind::rateLimited) {
        EXPECT_EQ(e.statusCode(), c.status);
      }
    }
    EXPECT_FALSE(fs::exists(repoFolder() / kBundle / "model.onnx"));
  }
}

// What a person reads of a failure: the real cause, and no empty folder left behind.
TEST_F(DownloadUtilsTest, FailuresGiveTheirRealCauseAndLeaveNoEmptyFolder) {
  struct Case {
    const char* label;
    std::function<void(testing::FakeHub&)> hub;  // nothing: no hub listening
    std::string reason;                          // the start of failureReason()
  } cases[] = {
      {"no network", nullptr, "no network: the model hub http://127.0.0.1:9 could not be reached ("},
      {"listing 404", [](testing::FakeHub& h) { h.failTarget("/api/models/" + kRepo + "/tree/main", 404); },
       "the model hub @ answered 404 to the listing @/api/models/" + kRepo +
           "/tree/main (Model file not found: " + kBundle + ")"},
      {"file 403",
       [](testing::FakeHub& h) { h.failTarget("/" + kRepo + "/resolve/main/" + kBundle + "/model.onnx", 403); },
       "the model hub @ answered 403 for " + kBundle + "/model.onnx"},
      {"not listed", [](testing::FakeHub& h) { h.addFile(kRepo, "other.mlmodelc/model.onnx", "x"); },
       "the model hub @ does not serve it (Model file not found: " + kBundle + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeHub other;
    std::string url = "http://127.0.0.1:9";
    if (c.hub) {
      url = other.url();
      if (std::string(c.label) != "not listed") other.addFile(kRepo, kBundle + "/model.onnx", modelBytes());
      c.hub(other);
    }
    setenv("REGISTRY_URL", url.c_str(), 1);
    const fs::path root = cache.path() / "fresh" / "Models";
    try {
      DownloadUtils::loadModels(Repo::vad, {kBundle}, root, platform::ComputeUnits::cpuOnly);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      std::string expected = c.reason;
      for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, url);
      EXPECT_EQ(DownloadUtils::failureReason(e).rfind(expected, 0), 0u) << DownloadUtils::failureReason(e);
    }
    EXPECT_FALSE(fs::exists(cache.path() / "fresh")) << "a failed load left its folders";
  }
}

// A damaged bundle whose fresh copy cannot come says "damaged", with why the copy did not come.
TEST_F(DownloadUtilsTest, ADamagedBundleStaysTheCause) {
  fs::create_directories(repoFolder() / kBundle);
  std::ofstream(repoFolder() / kBundle / "model.onnx") << "damaged";
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  try {
    load();
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_TRUE(DownloadUtils::isDamage(e));
    const std::string reason = DownloadUtils::failureReason(e);
    EXPECT_EQ(reason.rfind("the model is damaged: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("; a fresh copy could not be downloaded: "), std::string::npos) << reason;
  }
}

TEST_F(DownloadUtilsTest, TokenComesFromTheFirstVariableThatIsSet) {
  struct Case {
    const char* hf;
    const char* hub;
    const char* api;
    const char* header;
  } cases[] = {{nullptr, nullptr, nullptr, nullptr},
               {nullptr, "b", "c", "Bearer b"},
               {nullptr, nullptr, "c", "Bearer c"},
               {"a", "b", "c", "Bearer a"},
               {"", "b", nullptr, "Bearer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "none");
    const char* names[] = {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"};
    const char* values[] = {c.hf, c.hub, c.api};
    for (int i = 0; i < 3; ++i) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    hub.clearRequests();
    EXPECT_EQ(DownloadUtils::fetchWithAuth(hub.url("/x")).status, 404);
    const auto requests = hub.requests();  // a copy: the headers below point into it
    const auto& headers = requests.at(0).headers;
    auto it = headers.find("authorization");
    if (!c.header) {
      EXPECT_EQ(it, headers.end());
    } else {
      ASSERT_NE(it, headers.end());
      // curl drops the blank after an empty token; the header is still sent
      EXPECT_EQ(it->second.substr(0, it->second.find_last_not_of(' ') + 1), c.header);
    }
  }
}

TEST_F(DownloadUtilsTest, FetchFileRetriesWithBackoff) {
  hub.failTarget("/busy", 503);
  testing::LogCapture log;
  for (int attempts : {1, 3}) {
    SCOPED_TRACE(attempts);
    hub.clearRequests();
    try {
      DownloadUtils::fetchHuggingFaceFile(hub.url("/busy"), "busy file", attempts, 0.001);
      ADD_FAILURE() << "no error";
    } catch (const HubError& e) {
      EXPECT_EQ(e.kind(), HubError::Kind::rateLimited);
      EXPECT_STREQ(e.what(), "Hugging Face rate limit encountered: HTTP 503");
    }
    EXPECT_EQ(hub.requests().size(), static_cast<size_t>(attempts));
    EXPECT_EQ(log.matching("Download attempt").size(), static_cast<size_t>(attempts == 3 ? 2 : 0));
  }
  EXPECT_EQ(log.matching("Download attempt 1 for busy file failed: Hugging Face rate limit encountered: HTTP 503. "
                         "Retrying in 0.0s.")
                .size(),
            1u);
  EXPECT_EQ(DownloadUtils::fetchHuggingFaceFile(hub.url("/" + kRepo + "/resolve/main/notes.txt"), "notes", 2, 0.001),
            "n");
  try {
    DownloadUtils::fetchHuggingFaceFile(hub.url("/missing"), "missing", 1, 0.001);
    ADD_FAILURE() << "no error";
  } catch (const HubError& e) {
    EXPECT_EQ(e.kind(), HubError::Kind::invalidResponse);
  }
}

// A hub whose listing names the same folder inside itself would be listed for ever.
TEST_F(DownloadUtilsTest, AListingThatNestsWithoutEndIsRefused) {
  hub.addListingEntry(kRepo, kBundle, kBundle, "directory");
  try {
    load();
    ADD_FAILURE() << "no error";
  } catch (const HubError& e) {
    EXPECT_EQ(e.kind(), HubError::Kind::invalidResponse);
  }
  EXPECT_LT(hub.targets("/api/models/").size(), 100u);
}

TEST(DownloadUtilsPathTest, SafeRepositoryPaths) {
  using namespace std::string_literals;
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {{"..\0evil"s, false},
               {"Encoder.mlmodelc/..\0/x"s, false},
               {"a\0"s, false},
               {"a\nb", false},
               {"a\tb", false},
               {"a\x7f", false},
               {"caf\xc3\xa9", true},
               {"a.json", true},
               {"Encoder.mlmodelc/weights/w.bin", true},
               {"", false},
               {"/etc/passwd", false},
               {"../x", false},
               {"a/../../x", false},
               {"a/./b", false},
               {"a//b", false},
               {"a/", false},
               {"a\\b", false},
               {"..", false},
               {"...", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DownloadUtils::isSafeRepositoryPath(c.path), c.safe);
  }
}

}  // namespace
}  // namespace auralith
