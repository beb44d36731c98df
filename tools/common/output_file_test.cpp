#include "tools/common/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "tests/support/temp_dir.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(OutputFileTest, RefusesAnOutputThatIsAnInputHoweverItIsSpelled) {
  testing_support::TempDir tmp("orvanta-output");
  const fs::path dir = tmp.path();
  const fs::path input = dir / "v.mp4";
  writeText(input, "movie");
  fs::create_directory(dir / "sub");
  fs::create_hard_link(input, dir / "hard.mp4");
  fs::create_symlink(input, dir / "soft.mp4");
  ASSERT_EQ(chdir(dir.c_str()), 0);

  const fs::path outputs[] = {input,           dir / "sub" / ".." / "v.mp4", "v.mp4", "./v.mp4", dir / "hard.mp4",
                              dir / "soft.mp4"};
  for (const fs::path& output : outputs) {
    SCOPED_TRACE(output);
    try {
      OutputFile file(output, {dir / "other.wav", input});
      ADD_FAILURE() << "accepted";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.domain(), "output");
    }
    EXPECT_EQ(platform::readFile(input), "movie");
  }
  // The temporary file would be the input: "x" written through "x.part" = the input.
  writeText(dir / "x.part", "input");
  EXPECT_THROW(OutputFile(dir / "x", {dir / "x.part"}), platform::Error);
  EXPECT_EQ(platform::readFile(dir / "x.part"), "input");
  EXPECT_FALSE(sameFile(dir / "v.mp4", dir / "missing.mp4"));
  EXPECT_TRUE(sameFile(dir / "missing.mp4", dir / "sub/../missing.mp4"));
}

TEST(OutputFileTest, OnlyACommitReplacesTheOutput) {
  testing_support::TempDir tmp("orvanta-output");
  const fs::path out = tmp.path() / "out.mov";
  writeText(out, "earlier");
  {
    OutputFile file(out, {tmp.path() / "in.mov"});
    EXPECT_EQ(file.partPath(), tmp.path() / "out.mov.part");
    writeText(file.partPath(), "half");
  }  // failed run: no commit
  EXPECT_EQ(platform::readFile(out), "earlier");
  EXPECT_FALSE(fs::exists(tmp.path() / "out.mov.part"));

  // A stale link named like the temporary file is removed, not written through.
  const fs::path victim = tmp.path() / "victim";
  writeText(victim, "keep");
  fs::create_symlink(victim, tmp.path() / "out.mov.part");
  {
    OutputFile file(out, {});
    EXPECT_FALSE(fs::exists(fs::symlink_status(file.partPath())));
    writeText(file.partPath(), "new");
    file.commit();
  }
  EXPECT_EQ(platform::readFile(out), "new");
  EXPECT_EQ(platform::readFile(victim), "keep");
  EXPECT_FALSE(fs::exists(tmp.path() / "out.mov.part"));

  OutputFile nothing(tmp.path() / "none.mov", {});
  EXPECT_THROW(nothing.commit(), platform::Error);  // nothing was written
}

// Every output that cannot be written is refused with the system's reason, and a check leaves
// nothing behind.
TEST(OutputFileTest, CheckOutputSaysWhyAnOutputCannotBeWritten) {
  testing_support::TempDir tmp("orvanta-output");
  const fs::path dir = tmp.path();
  writeText(dir / "file", "a file, not a folder");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    fs::path output;
    MissingFolders folders;
    std::string reason;  // empty: accepted
  } cases[] = {
      {dir / "folder", MissingFolders::create, "Is a directory"},
      {dir / "file" / "out.json", MissingFolders::create, "Not a directory"},
      {dir / "file" / "deeper" / "out.json", MissingFolders::create, "Not a directory"},
      {dir / "file" / "out.json", MissingFolders::refuse, "Not a directory"},
      {dir / "missing" / "out.mov", MissingFolders::refuse, "No such file or directory"},
      {dir / "locked" / "out.json", MissingFolders::refuse, "Permission denied"},
      {dir / "locked" / "new" / "out.json", MissingFolders::create, "Permission denied"},
      {dir / "missing" / "out.json", MissingFolders::create, ""},
      {dir / "file", MissingFolders::refuse, ""},  // an earlier output is replaced
      {dir / "new.json", MissingFolders::refuse, ""},
  };
  // Root writes into a folder without write permission: that refusal is one root never meets.
  const bool lockedBites = ::access((dir / "locked").c_str(), W_OK) != 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    if (!lockedBites && c.output.string().find("locked") != std::string::npos) continue;
    std::string error;
    try {
      checkOutput(c.output, {dir / "input.mov"}, c.folders);
    } catch (const platform::Error& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.reason.empty() ? "" : "cannot write " + c.output.string() + ": " + c.reason);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "new.json"));
  EXPECT_FALSE(fs::exists(dir / "new.json.part"));
  EXPECT_EQ(platform::readFile(dir / "file"), "a file, not a folder");
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace tools
