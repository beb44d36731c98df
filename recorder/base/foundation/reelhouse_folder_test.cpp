#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace recorder {
namespace {

namespace fs = std::filesystem;

class ReelhouseFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace file's place is fixed at its first use: it stays in the program's home, not in
    // this test's, which goes when the test ends.
    TraceFile::url();
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FRAMEWELL_TAKES_DIR");
    if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
    else unsetenv("HOME");
  }
  std::optional<std::string> savedHome_;
  testing_support::TempDir tmp_{"orvanta-folder"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(ReelhouseFolderTest, UrlFollowsTheEnvironmentAsWritten) {
  const fs::path home = dir_ / "home";
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* value;  // null: unset
    fs::path expected;
  } cases[] = {
      {nullptr, home / "Library/Application Support/Framewell/Recordings"},
      {"", home / "Library/Application Support/Framewell/Recordings"},
      {"/srv/takes", "/srv/takes"},
      {"~/takes", cwd / "~" / "takes"},  // no tilde expansion
      {"takes/here", cwd / "takes/here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("FRAMEWELL_TAKES_DIR", c.value, 1);
    else unsetenv("FRAMEWELL_TAKES_DIR");
    EXPECT_EQ(ReelhouseFolder::url(), c.expected);
  }
}

TEST_F(ReelhouseFolderTest, EnsureCreatesParentsAndSwallowsFailures) {
  setenv("FRAMEWELL_TAKES_DIR", (dir_ / "a" / "b" / "c").c_str(), 1);
  EXPECT_EQ(ReelhouseFolder::ensure(), dir_ / "a" / "b" / "c");
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));

  std::ofstream(dir_ / "file") << "x";
  setenv("FRAMEWELL_TAKES_DIR", (dir_ / "file" / "takes").c_str(), 1);
  EXPECT_EQ(ReelhouseFolder::ensure(), dir_ / "file" / "takes");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));
}

}  // namespace
}  // namespace recorder
