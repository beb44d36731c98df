#include "recorder/core/take/speed_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using platform::Json;

class SpeedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "Recordings";
    setenv("FRAMEWELL_TAKES_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { unsetenv("FRAMEWELL_TAKES_DIR"); }
  fs::path log() const { return folder_ / ".reelhouse-speed.ndjson"; }
  testing_support::TempDir tmp_{"orvanta-speed"};
  const fs::path dir_ = tmp_.path();
  fs::path folder_;
};

Json entry(const char* base, double durationMs) {
  return {{"baseName", base},        {"at", "2026-03-01T09:15:42Z"},
          {"camera", false},         {"droppedFrames", 0},
          {"frames", 600},           {"durationMs", platform::jsonNumber(std::round(durationMs))},
          {"stopToManifestMs", 412}, {"transcriptReady", true}};
}

TEST_F(SpeedLogTest, AppendsOneSortedCompactLinePerTakeAndStartsAnewWhenDeleted) {
  SpeedLog::append(entry("Take_a", 10000.4));
  const std::string first =
      R"({"at":"2026-03-01T09:15:42Z","baseName":"Take_a","camera":false,"droppedFrames":0,"durationMs":10000,)"
      R"("frames":600,"stopToManifestMs":412,"transcriptReady":true})"
      "\n";
  EXPECT_EQ(platform::readFile(log()), first);  // the folder is created too
  Json withTrigger = entry("Take_b", 2000);
  withTrigger["hotkeyToRollMs"] = 850;
  SpeedLog::append(withTrigger);
  const std::string text = platform::readFile(log());
  ASSERT_EQ(text.substr(0, first.size()), first);
  EXPECT_EQ(text.find("\n", first.size()), text.size() - 1);
  EXPECT_NE(text.find(R"("frames":600,"hotkeyToRollMs":850,"stopToManifestMs")", first.size()), std::string::npos);

  fs::remove(log());
  SpeedLog::append(entry("Take_c", 1));
  EXPECT_NE(platform::readFile(log()).find("Take_c"), std::string::npos);
  EXPECT_EQ(platform::readFile(log()).find("Take_b"), std::string::npos);
}

TEST_F(SpeedLogTest, FailuresAreSwallowedAndWriteNothing) {
  SpeedLog::append(entry("Take_ok", 1));
  const std::string before = platform::readFile(log());
  Json bad = entry("Take_nan", 1);
  bad["durationMs"] = std::nan("");
  SpeedLog::append(bad);
  SpeedLog::append(Json::array({1, 2}));
  EXPECT_EQ(platform::readFile(log()), before);

  fs::remove(log());
  fs::create_directory(log());  // a folder where the file should be
  EXPECT_NO_THROW(SpeedLog::append(entry("Take_x", 1)));
  EXPECT_TRUE(fs::is_directory(log()));
}

}  // namespace
}  // namespace recorder
