#include "platform/core/files/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/files/file_lock.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp_{"orvanta-files"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(FilesTest, RenameNoReplaceKeepsAnExistingTarget) {
  atomicWrite(dir_ / "a", "new");
  atomicWrite(dir_ / "b", "old");
  try {
    renameNoReplace(dir_ / "a", dir_ / "b");
    FAIL() << "rename replaced an existing file";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), EEXIST);
  }
  EXPECT_EQ(readFile(dir_ / "b"), "old");
  EXPECT_EQ(readFile(dir_ / "a"), "new");
  renameNoReplace(dir_ / "a", dir_ / "c");
  EXPECT_EQ(readFile(dir_ / "c"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  atomicWrite(dir_ / "f", "first version, longer");
  atomicWrite(dir_ / "f", "second");
  EXPECT_EQ(readFile(dir_ / "f"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_THROW(atomicWrite(dir_ / "missing" / "f", "x"), Error);
}

TEST_F(FilesTest, AppendOrCreateNeverTruncatesAndNeverCreatesFolders) {
  EXPECT_TRUE(appendOrCreate(dir_ / "log", "one\n"));
  EXPECT_TRUE(appendOrCreate(dir_ / "log", "two\n"));
  EXPECT_EQ(readFile(dir_ / "log"), "one\ntwo\n");
  EXPECT_FALSE(appendOrCreate(dir_ / "nope" / "log", "x"));
  EXPECT_FALSE(fs::exists(dir_ / "nope"));

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) appendOrCreate(dir_ / "many", std::string(50, char('a' + t)) + "\n");
    });
  for (auto& w : writers) w.join();
  std::string all = readFile(dir_ / "many");
  EXPECT_EQ(all.size(), 4u * 200 * 51);
  for (size_t i = 0; i < all.size(); i += 51) EXPECT_EQ(all.substr(i, 50), std::string(50, all[i]));
}

// A lock file is held from the moment its name appears: a scan trying every lock it finds (as
// recovery does while a take starts) never takes a new lock first, and nothing is left beside it.
TEST_F(FilesTest, ALockIsHeldFromTheMomentItsFileAppears) {
  constexpr int kLocks = 3000;
  const auto lockPath = [&](int i) { return dir_ / (".take-" + std::to_string(i) + ".lock"); };
  std::atomic<int> current{0};
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread scanner([&] {
    while (!done.load()) {
      const fs::path path = lockPath(current.load());
      if (!fs::exists(path)) continue;
      if (auto lock = FileLock::tryExisting(path)) ++taken;
    }
  });
  int failed = 0;
  for (int i = 0; i < kLocks; ++i) {
    current = i;
    try {
      FileLock lock = FileLock::create(lockPath(i));
      EXPECT_TRUE(lock.write("{}"));
      lock.remove();
    } catch (const Error& e) {
      if (++failed == 1) ADD_FAILURE() << e.what();
    }
  }
  done = true;
  scanner.join();
  EXPECT_EQ(failed, 0) << "of " << kLocks;
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().rfind(".lock-", 0), std::string::npos) << entry.path();
  EXPECT_THROW(FileLock::create(dir_ / "missing" / "x.lock"), Error);
  FileLock held = FileLock::create(lockPath(-1));
  EXPECT_THROW(FileLock::create(lockPath(-1)), Error);
  EXPECT_FALSE(FileLock::tryExisting(lockPath(-1)));
}

}  // namespace
}  // namespace platform
