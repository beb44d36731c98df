#include "recorder/app/devtools/studio/studio_self_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/concurrency/main_loop.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Everything written to `file` so far.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

json readJson(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in);
}

TEST(StudioSelfTestHarness, ChecksAndTheVerdict) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::string>> checks;
    std::string lines;
    int status;
  };
  const Case cases[] = {
      {"all passed", {{true, "one"}, {true, "two"}}, "ok   one\nok   two\nstudio self-test passed\n", 0},
      {"two failed, in order",
       {{false, "a"}, {true, "fine"}, {false, "b"}},
       "FAIL a\nok   fine\nFAIL b\nstudio self-test FAILED: a; b\n",
       1},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    std::FILE* out = std::tmpfile();
    StudioSelfTest run(dir.path(), out);
    run.report()["take"] = "Take_1";
    for (const auto& [ok, what] : c.checks) run.check(ok, what);
    EXPECT_EQ(run.finish(), c.status) << c.name;
    EXPECT_EQ(contents(out), c.lines) << c.name;
    std::fclose(out);
    const json report = readJson(dir.path() / "report.json");
    std::vector<std::string> failed;
    for (const auto& [ok, what] : c.checks)
      if (!ok) failed.push_back(what);
    EXPECT_EQ(report, (json{{"take", "Take_1"}, {"failures", failed}, {"passed", c.status == 0}})) << c.name;
  }
}

// A check that could not run is named with its reason; the verdict rests on the checks that ran.
TEST(StudioSelfTestHarness, ASkippedCheckIsReportedButDoesNotFail) {
  testing_support::TempDir dir;
  std::FILE* out = std::tmpfile();
  StudioSelfTest run(dir.path(), out);
  run.check(true, "one");
  run.skip("transcript written", "no transcript: the speech model is not installed");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(contents(out),
            "ok   one\nskip transcript written: no transcript: the speech model is not installed\n"
            "studio self-test passed\n");
  std::fclose(out);
  const json report = readJson(dir.path() / "report.json");
  EXPECT_EQ(report["skipped"], (json{"transcript written: no transcript: the speech model is not installed"}));
  EXPECT_EQ(report["passed"], true);
}

TEST(StudioSelfTestHarness, AnUnwritableFolderLeavesNoReportButTheSameVerdict) {
  testing_support::TempDir dir;
  std::FILE* out = std::tmpfile();
  StudioSelfTest run(dir.path() / "missing", out);
  run.check(false, "x");
  EXPECT_EQ(run.finish(), 1);
  EXPECT_EQ(contents(out), "FAIL x\nstudio self-test FAILED: x\n");
  std::fclose(out);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(StudioSelfTestHarness, Waits) {
  platform::MainLoop loop;
  int evaluations = 0;
  // Already true: no sleep.
  EXPECT_TRUE(StudioSelfTest::wait(loop, 15, [&] { return ++evaluations > 0; }));
  EXPECT_EQ(evaluations, 1);
  // A limit of 0: evaluated exactly once.
  evaluations = 0;
  EXPECT_FALSE(StudioSelfTest::wait(loop, 0, [&] { return ++evaluations > 1; }));
  EXPECT_EQ(evaluations, 1);
  // True only after the deadline, during the last sleep: still true.
  evaluations = 0;
  EXPECT_TRUE(StudioSelfTest::wait(loop, 0.01, [&] { return ++evaluations > 1; }));
  EXPECT_EQ(evaluations, 2);
  // Work posted to the loop runs between the polls.
  bool posted = false;
  loop.async([&] { posted = true; });
  EXPECT_TRUE(StudioSelfTest::wait(loop, 30, [&] { return posted; }));
  // What was posted before a pause ended has run when it returns, however short it was (an
  // observer of a change the condition saw has run before the script reads on).
  bool observed = false;
  loop.async([&] { observed = true; });
  StudioSelfTest::sleep(loop, 0);
  EXPECT_TRUE(observed);
}

TEST(StudioSelfTestHarness, ReadsJsonObjectsOnly) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<json> want;
  };
  const Case cases[] = {
      {"object", R"({"enabled": false})", json{{"enabled", false}}},
      {"empty object", "{}", json::object()},
      {"array", "[1, 2]", std::nullopt},
      {"bare number", "5", std::nullopt},
      {"empty file", "", std::nullopt},
      {"broken", "{\"a\":", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / (std::string(c.name) + ".json");
    if (c.text) std::ofstream(file) << *c.text;
    EXPECT_EQ(StudioSelfTest::json(file), c.want) << c.name;
  }
}

TEST(StudioSelfTestHarness, CountsOnlyVisibleFiles) {
  EXPECT_EQ(StudioSelfTest::visibleFiles({".take-1234.mov", "Take_2026-12-17-08.07.49.mov", ".DS_Store"}),
            std::vector<std::string>{"Take_2026-12-17-08.07.49.mov"});
  testing_support::TempDir dir;
  std::ofstream(dir.path() / ".take-1.mov") << "x";
  std::ofstream(dir.path() / "Take_1.mov") << "x";
  EXPECT_EQ(StudioSelfTest::countVisible(dir.path()), 1);
  EXPECT_EQ(StudioSelfTest::countVisible(dir.path() / "missing"), 0);
}

TEST(StudioSelfTestHarness, Milliseconds) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_GE(StudioSelfTest::ms(now - std::chrono::milliseconds(1500)), 1500);
  EXPECT_LT(StudioSelfTest::ms(now + std::chrono::seconds(10)), 0);
}

TEST(StudioSelfTestScript, ExpectedStudioSizes) {
  struct Case {
    StudioSelfTest::Size source, landscape, vertical;
  };
  const Case cases[] = {
      {{1920, 1080}, {1920, 1080}, {606, 1080}},
      {{1280, 960}, {1280, 720}, {540, 960}},
      {{1080, 1920}, {1080, 606}, {1080, 1920}},
      {{0, 0}, {2, 2}, {2, 2}},  // no video track
  };
  for (const auto& c : cases) {
    const auto l = StudioSelfTest::expectedLandscape(c.source);
    const auto v = StudioSelfTest::expectedVertical(c.source);
    EXPECT_EQ(l.width, c.landscape.width) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(l.height, c.landscape.height) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(v.width, c.vertical.width) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(v.height, c.vertical.height) << c.source.width << "x" << c.source.height;
  }
}

}  // namespace
}  // namespace recorder
