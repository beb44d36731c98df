#include "recorder/base/foundation/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include "platform/core/files/files.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;

// The log's location is fixed at first use, so the whole process gets one private home folder.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/orvanta-trace-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home); }
  static inline fs::path home;
};
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(PrivateHome::home / "Library");
    ASSERT_EQ(TraceFile::url(), PrivateHome::home / "Library" / "Logs" / "OrvantaRecorder.log");
  }
  static void makeLogsFolder() { fs::create_directories(PrivateHome::home / "Library" / "Logs"); }
  static std::string logText() {
    TraceFile::flush();
    return platform::readFile(TraceFile::url());
  }
};

const std::string kStamp = R"(\d\d:\d\d:\d\d\.\d\d\d)";

TEST_F(TraceTest, WithoutTheLogsFolderOnlyStandardErrorGetsTheLine) {
  ::testing::internal::CaptureStderr();
  trace("no folder");
  TraceFile::flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[recorder] no folder\n");
  EXPECT_TRUE(fs::is_empty(PrivateHome::home));
}

TEST_F(TraceTest, FirstLineCreatesTheFileAndADeletedFileStartsAnew) {
  makeLogsFolder();
  trace("first");
  EXPECT_TRUE(std::regex_match(logText(), std::regex(kStamp + " first\n")));
  trace("second");
  EXPECT_TRUE(std::regex_match(logText(), std::regex(kStamp + " first\n" + kStamp + " second\n")));
  fs::remove(TraceFile::url());
  trace("third");
  trace("fourth");
  EXPECT_TRUE(std::regex_match(logText(), std::regex(kStamp + " third\n" + kStamp + " fourth\n")));
}

TEST_F(TraceTest, MessagesAreWrittenUnchanged) {
  struct Case {
    const char* message;
    const char* stderrText;
    std::string filePattern;
  } cases[] = {
      {"", "[recorder] \n", kStamp + " \n"},
      {"two\nlines", "[recorder] two\nlines\n", kStamp + " two\nlines\n"},
      {"Saved → Take_2025-01-31-14.05.09 (100%)", "[recorder] Saved → Take_2025-01-31-14.05.09 (100%)\n",
       kStamp + R"( Saved → Take_2025-01-31-14\.05\.09 \(100%\)\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(PrivateHome::home / "Library");
    makeLogsFolder();
    ::testing::internal::CaptureStderr();
    trace(c.message);
    TraceFile::flush();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_TRUE(std::regex_match(logText(), std::regex(c.filePattern))) << logText();
  }
}

TEST_F(TraceTest, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  makeLogsFolder();
  constexpr int kThreads = 6, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) TraceFile::append("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::string text = logText();
  std::vector<int> next(kThreads, 0);
  std::regex line(kStamp + R"( thread (\d) line (\d+))");
  size_t start = 0, count = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::smatch m;
    std::string one = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(i, next[t]++);
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, size_t(kThreads * kLines));
}

}  // namespace
}  // namespace recorder
