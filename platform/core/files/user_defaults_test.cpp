#include "platform/core/files/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { chmod(dir_.c_str(), 0700); }
  testing_support::TempDir tmp_{"orvanta-defaults"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(UserDefaultsTest, ValuesSurviveInTheFileAndTheFolderIsCreated) {
  fs::path file = dir_ / "Library" / "Application Support" / "Reelhouse" / "defaults.json";
  {
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.value("recorderSettings").has_value());
    EXPECT_FALSE(defaults.boolValue("setupScreenRequested"));
    EXPECT_TRUE(defaults.set("recorderSettings", Json{{"camera", true}, {"studioAspect", "square"}}));
    EXPECT_TRUE(defaults.set("setupScreenRequested", true));
    EXPECT_TRUE(defaults.set("gone", 1));
    EXPECT_TRUE(defaults.remove("gone"));
  }
  UserDefaults reread(file);
  EXPECT_EQ(reread.value("recorderSettings"), (Json{{"camera", true}, {"studioAspect", "square"}}));
  EXPECT_TRUE(reread.boolValue("setupScreenRequested"));
  EXPECT_FALSE(reread.value("gone").has_value());
  EXPECT_TRUE(parseJson(readFile(file)).has_value());
}

TEST_F(UserDefaultsTest, MalformedFilesReadEmptyAndBadValuesOrFoldersAreRefused) {
  fs::path file = dir_ / "defaults.json";
  std::ofstream(file) << "{ broken";
  UserDefaults defaults(file);
  EXPECT_FALSE(defaults.value("x").has_value());
  EXPECT_FALSE(defaults.set("bad", std::nan("")));
  EXPECT_FALSE(defaults.value("bad").has_value());
  EXPECT_EQ(readFile(file), "{ broken");  // a refused value writes nothing

  if (geteuid() != 0) {
    chmod(dir_.c_str(), 0500);
    EXPECT_FALSE(defaults.set("k", "v"));
    EXPECT_EQ(defaults.value("k"), Json("v"));  // kept for the rest of the process
  }
  UserDefaults underAFile(file / "defaults.json");
  EXPECT_FALSE(underAFile.set("k", 1));
}

}  // namespace
}  // namespace platform
