// Runs recorder-harness as a separate process, as the checks of the take's file formats and the
// trace log do by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::Json;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    fs::create_directory(home_);
  }

  // Runs the harness with HOME set to the private home folder, in `cwd` when given.
  Outcome harness(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    fs::path exe = testing_support::binaryDir() / "tests" / "harness" / "recorder-harness";
    std::vector<std::string> argStrings = {exe.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("HOME=", 0) != 0) envStrings.push_back(*e);
    envStrings.push_back("HOME=" + home_.string());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    Outcome run;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << exe;
    if (rc != 0) return run;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = platform::readFile(out);
    run.err = platform::readFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
  }
  testing_support::TempDir tmp_{"orvanta-harness"};
  const fs::path dir_ = tmp_.path();
  fs::path home_;
};

TEST_F(HarnessTest, TraceWritesStandardErrorAndTheLogOnlyWhenItsFolderExists) {
  Outcome run = harness({"trace", "hello"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "[recorder] hello\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::is_empty(home_));

  const fs::path logs = home_ / "Library" / "Logs";
  fs::create_directories(logs);
  harness({"trace", "hello"});
  harness({"trace", "again"});
  EXPECT_TRUE(std::regex_match(platform::readFile(logs / "OrvantaRecorder.log"),
                               std::regex(R"(\d\d:\d\d:\d\d\.\d{3} hello\n\d\d:\d\d:\d\d\.\d{3} again\n)")));
}

TEST_F(HarnessTest, ManifestSampleIsTheSortedNullFreeFileOfEachMode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool studio;
  } cases[] = {{"studio", {"manifest-sample", "--studio"}, true}, {"screen", {"manifest-sample"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = harness(c.args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("null"), std::string::npos);
    Json j = Json::parse(run.out);
    // Sorted keys at every level: the text is what a sorted re-encoding gives.
    EXPECT_EQ(run.out, j.dump(2) + "\n");
    EXPECT_EQ(j["version"], 2);
    EXPECT_EQ(j["recorder"], "reelhouse-recorder");
    EXPECT_TRUE(
        std::regex_match(j["generatedAtISO8601"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_TRUE(
        std::regex_match(j["baseName"].get<std::string>(), std::regex(R"(Take_\d{4}-\d\d-\d\d-\d\d\.\d\d\.\d\d)")));
    EXPECT_TRUE(j["cursorCapture"]["displayID"].is_string());
    EXPECT_EQ(j.contains("mode"), c.studio);
    if (c.studio) {
      EXPECT_EQ(j["mode"], "studio");
    }
    EXPECT_EQ(j.contains("webcamFileName"), !c.studio);
    EXPECT_EQ(j.contains("webcamDiagnostics"), !c.studio);
  }
}

TEST_F(HarnessTest, ReadTakePrintsTheProjectsClipsAndWindowedWords) {
  // The fixture's clip paths are relative, so the harness runs in the fixture's folder.
  const fs::path fixture = testing_support::sourceDir() / "tests" / "fixtures" / "take";
  Outcome run = harness({"read-take", "Take_2025-01-31-14.05.09_transcript.json"}, fixture);
  ASSERT_EQ(run.status, 0) << run.out;
  Json take = Json::parse(run.out);
  EXPECT_EQ(take["base"], "Take_2025-01-31-14.05.09");
  EXPECT_EQ(take["recorder"], "reelhouse-recorder");
  EXPECT_EQ(take["screenAudioStartMs"], 21.3);
  EXPECT_EQ(take["aligned"], true);
  EXPECT_FALSE(take.contains("webcamURL"));

  std::vector<std::tuple<std::string, double, double>> words;
  for (auto& w : take["words"]) words.emplace_back(w["text"], w["startMs"], w["endMs"]);
  EXPECT_EQ(words, (std::vector<std::tuple<std::string, double, double>>{{"hello", 120, 480},
                                                                         {"world", 9800, 10200},
                                                                         {"edge", 12000, 12400},
                                                                         {"middle", 13000, 13500},
                                                                         {"tail", 14900, 15000}}));
  EXPECT_EQ(take["words"][2]["confidence"], 0.7);

  struct ExpectedClip {
    const char* base;
    const char* recorder;
    double startMs, durationMs, sourceStartMs;
  } clips[] = {{"Gap", "gap", 10000, 2000, 0},
               {"Take_2025-01-31-14.20.00", "framewell", 12000, 3000, 5000},
               {"Take_2025-01-31-15.00.00", "missing", 15000, 1000, 0}};
  ASSERT_EQ(take["clips"].size(), std::size(clips));
  for (size_t i = 0; i < std::size(clips); ++i) {
    SCOPED_TRACE(clips[i].base);
    const Json& c = take["clips"][i];
    EXPECT_EQ(c["take"]["base"], clips[i].base);
    EXPECT_EQ(c["take"]["recorder"], clips[i].recorder);
    EXPECT_EQ(c["startMs"], clips[i].startMs);
    EXPECT_EQ(c["durationMs"], clips[i].durationMs);
    EXPECT_EQ(c["sourceStartMs"], clips[i].sourceStartMs);
  }
  EXPECT_EQ(take["clips"][1]["transition"], (Json{{"kind", "crossfade"}, {"ms", 400.0}}));
  EXPECT_EQ(take["clips"][1]["take"]["webcamURL"], (fixture / "Take_2025-01-31-14.20.00_webcam.mov").string());

  Outcome missing = harness({"read-take", "Take_none.mov"}, fixture);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("No screen file at "), std::string::npos);
}

TEST_F(HarnessTest, CommandLinesItCannotRunAreRefusedNamingTheCulprit) {
  const fs::path out = dir_ / "out";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string named;  // what the error names
  } cases[] = {
      {"misspelt option", {"take", "--secnds", "1", "--out", out.string()}, "--secnds"},
      {"option without its value", {"write-movie", "--out"}, "--out"},
      {"malformed number", {"write-movie", "--out", (out / "m.mov").string(), "--frames", "12x"}, "--frames"},
      {"number that is not finite", {"take", "--seconds", "nan", "--out", out.string()}, "--seconds"},
      {"duration no clock can hold", {"take", "--seconds", "1e300", "--out", out.string()}, "--seconds"},
      {"negative duration", {"clean-desktop", "--hold", "-1"}, "--hold"},
      {"probe duration no clock can hold", {"probe-signals", "1e12"}, "<seconds>"},
      {"count beyond its range", {"write-movie", "--out", (out / "m.mov").string(), "--frames", "1e12"}, "--frames"},
      {"fraction where a count is wanted", {"write-movie", "--out", (out / "m.mov").string(), "--fps", "2.5"}, "--fps"},
      {"base name with a folder", {"take", "--base", "../x", "--out", out.string()}, "--base"},
      {"base name that is a parent", {"take", "--base", "..", "--out", out.string()}, "--base"},
      {"missing movie", {"fake-av", "--movie", (dir_ / "none.mov").string()}, (dir_ / "none.mov").string()},
      {"missing movie of a take",
       {"take", "--movie", (dir_ / "none.mov").string(), "--out", out.string()},
       (dir_ / "none.mov").string()},
      {"malformed probe duration", {"probe-signals", "1s"}, "1s"},
      {"unknown command", {"tkae"}, "tkae"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = harness(c.args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written";
    EXPECT_FALSE(fs::exists(dir_ / "x"));
  }
}

TEST_F(HarnessTest, HelpPrintsTheUsageAndDoesNothingElse) {
  const fs::path movie = dir_ / "m.mov";
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {{{"--help"}, "usage: recorder-harness <command>"},
               {{"write-movie", "--out", movie.string(), "--help"}, "usage: recorder-harness write-movie --out"},
               {{"trace", "-h", "hello"}, "usage: recorder-harness trace"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Outcome run = harness(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(movie));
}

}  // namespace
