#include "recorder/capture/signals/signal_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/files/files.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SignalWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("signal-writer-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Every kind with and without its optional fields: the exact line, which fixes the key set, the key
// order, the rounding and the unescaped slashes.
TEST(SignalTest, ObjectsHaveTheirKindsKeysAndRoundedNumbers) {
  struct Row {
    const char* label;
    Signal signal;
    const char* line;
  };
  const Row rows[] = {
      {"app", Signal::App{0, "org.gnome.Nautilus", "Files"},
       R"({"tMs":0.0,"kind":"app","bundleId":"org.gnome.Nautilus","name":"Files"})"},
      {"window", Signal::Window{12.34, "Inbox — Mail", "pid.4242"},
       R"({"tMs":12.3,"kind":"window","title":"Inbox — Mail","bundleId":"pid.4242"})"},
      {"url with title", Signal::Url{1000.25, "https://example.com/a/b?a=1&b=2", "Page \"A\""},
       R"({"tMs":1000.3,"kind":"url","url":"https://example.com/a/b?a=1&b=2","title":"Page \"A\""})"},
      {"url without title", Signal::Url{1000.24, "file:///tmp/x.html", std::nullopt},
       R"({"tMs":1000.2,"kind":"url","url":"file:///tmp/x.html"})"},
      {"focus with label", Signal::Focus{5, "AXTextField", "Search", "org.mozilla.firefox"},
       R"({"tMs":5.0,"kind":"focus","role":"AXTextField","label":"Search","bundleId":"org.mozilla.firefox"})"},
      {"focus without label", Signal::Focus{5, "AXGroup", std::nullopt, "b"},
       R"({"tMs":5.0,"kind":"focus","role":"AXGroup","bundleId":"b"})"},
      {"click full", Signal::Click{7.05, -12.25, 733.349, "right", "AXButton", "OK"},
       R"({"tMs":7.1,"kind":"click","x":-12.3,"y":733.3,"button":"right","role":"AXButton","label":"OK"})"},
      {"click bare", Signal::Click{7, 1, 2, "left", std::nullopt, std::nullopt},
       R"({"tMs":7.0,"kind":"click","x":1.0,"y":2.0,"button":"left"})"},
      {"dialog full", Signal::Dialog{9, "Save?", "Line one\tand two", "b"},
       R"({"tMs":9.0,"kind":"dialog","title":"Save?","text":"Line one\tand two","bundleId":"b"})"},
      {"dialog bare", Signal::Dialog{9, std::nullopt, std::nullopt, "b"},
       R"({"tMs":9.0,"kind":"dialog","bundleId":"b"})"},
      {"typing", Signal::Typing{1000, 2320, 12}, R"({"tMs":1000.0,"kind":"typing","endMs":2320.0,"chars":12})"},
      {"scroll", Signal::Scroll{3000, 3144.04, -40.05}, R"({"tMs":3000.0,"kind":"scroll","endMs":3144.0,"dy":-40.1})"},
      {"text with box", Signal::Text{20, "a/b\nc", std::vector<double>{0.123456, 0.5, 0.00005, 1}},
       R"({"tMs":20.0,"kind":"text","text":"a/b\nc","box":[0.1235,0.5,0.0001,1.0]})"},
      {"text without box", Signal::Text{20, "x", std::nullopt}, R"({"tMs":20.0,"kind":"text","text":"x"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.signal.object().dump(), row.line);
  }
}

TEST_F(SignalWriterTest, WritesLinesInCallOrderAndCountsUntilClosed) {
  const fs::path file = dir_ / "take_signals.json";
  platform::atomicWrite(file, "stale content that must go\n");
  SignalWriter writer(file);
  for (int i = 0; i < 11; ++i) writer.write(Signal::Typing{double(i), double(i) + 0.5, i + 1});
  EXPECT_EQ(writer.close(), 11);
  writer.write(Signal::App{99, "late", "late"});

  const auto lines = linesOf(platform::readFile(file));
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    auto object = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(object["chars"], i + 1);
  }
  EXPECT_EQ(platform::readFile(file).back(), '\n');
}

TEST_F(SignalWriterTest, SkipsSignalsThatCannotBeSerialised) {
  const fs::path file = dir_ / "s.json";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  SignalWriter writer(file);
  writer.write(Signal::App{1, "first", "first"});
  writer.write(Signal::Typing{nan, 2, 1});
  writer.write(Signal::Scroll{1, 2, inf});
  writer.write(Signal::Text{1, "x", std::vector<double>{0, nan, 0, 0}});
  writer.write(Signal::Window{1, std::string("bad \xff utf-8"), "b"});
  writer.write(Signal::App{2, "last", "last"});
  EXPECT_EQ(writer.close(), 2);
  const auto lines = linesOf(platform::readFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  EXPECT_NE(lines[1].find("last"), std::string::npos);
}

TEST_F(SignalWriterTest, UnopenableFileDropsEverything) {
  SignalWriter writer(dir_ / "missing-folder" / "s.json");
  writer.write(Signal::App{1, "a", "a"});
  EXPECT_EQ(writer.close(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing-folder"));
}

TEST_F(SignalWriterTest, StandardOutputWriterLeavesStandardOutputOpen) {
  const fs::path file = dir_ / "stdout.txt";
  const int saved = ::dup(STDOUT_FILENO);
  const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(capture, 0);
  ::dup2(capture, STDOUT_FILENO);
  ::close(capture);
  int count = 0;
  bool stillOpen = false;
  {
    SignalWriter writer(SignalWriter::standardOutput);
    writer.write(Signal::Url{1, "https://a.example/x", std::nullopt});
    writer.write(Signal::Typing{2, 3, 4});
    count = writer.close();
    stillOpen = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(linesOf(platform::readFile(file)),
            (std::vector<std::string>{R"({"tMs":1.0,"kind":"url","url":"https://a.example/x"})",
                                      R"({"tMs":2.0,"kind":"typing","endMs":3.0,"chars":4})"}));
}

TEST_F(SignalWriterTest, LinesThatNeverReachTheFileAreNotCounted) {
  SignalWriter writer(fs::path("/dev/full"));
  writer.write(Signal::Typing{2, 3, 4});
  EXPECT_EQ(writer.close(), 0);
}

}  // namespace
}  // namespace recorder
