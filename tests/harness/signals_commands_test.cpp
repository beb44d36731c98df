// The signals sub-commands of recorder-harness: `ocr` on images rendered at test time, and
// `probe-signals` on a private desktop (tests/support/session.sh --wm --atspi) while xdotool opens
// a terminal, types and clicks.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/desktop/workspace.h"
#include "tests/support/desktop_fixtures.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/tree_dirs.h"

namespace {

using nlohmann::json;
using testing_support::run;
using testing_support::scratchFolder;
using testing_support::shellQuote;
using testing_support::waitUntil;

std::string harness() { return (testing_support::binaryDir() / "tests/harness/recorder-harness").string(); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool withinUnitSquare(const json& box) {
  if (!box.is_array() || box.size() != 4) return false;
  for (const auto& v : box)
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1) return false;
  return box[0].get<double>() + box[2].get<double>() <= 1 && box[1].get<double>() + box[3].get<double>() <= 1;
}

TEST(OcrCommandTest, ReadsTheTextNearAPointOfARenderedImage) {
  if (run("command -v convert >/dev/null").exitCode != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
  struct Row {
    const char* label;
    const char* background;
    const char* ink;
    int points;
  };
  const Row rows[] = {{"dark text on white", "white", "black", 18},
                      {"light text on a dark interface", "#1e1e1e", "#d4d4d4", 14}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto image = scratchFolder() / (std::string(row.label) + ".png");
    ASSERT_EQ(run(std::string("convert -size 1280x400 xc:'") + row.background + "' -font DejaVu-Sans -pointsize " +
                  std::to_string(row.points) + " -fill '" + row.ink + "' -annotate +600+200 'Export settings' " +
                  shellQuote(image.string()))
                  .exitCode,
              0);
    auto result = run(shellQuote(harness()) + " ocr " + shellQuote(image.string()) + " --at 640,195");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    json out = json::parse(result.output);
    EXPECT_NE(out["text"].get<std::string>().find("Export"), std::string::npos) << out.dump();
    EXPECT_TRUE(withinUnitSquare(out["box"])) << out.dump();
    bool exportLine = false;
    for (const auto& line : out["lines"]) {
      exportLine = exportLine || line["text"].get<std::string>().find("Export") != std::string::npos;
      EXPECT_TRUE(withinUnitSquare(line["box"])) << line.dump();
    }
    EXPECT_TRUE(exportLine) << out.dump();
  }
}

class ProbeSignalsCommandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int pid : pids_) ::kill(pid, SIGTERM);
  }
  // Starts `command` in the background and returns its process id.
  int background(const std::string& command) {
    int pid = std::atoi(run(command + " & echo $!").output.c_str());
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  static bool inFront(int pid) {
    auto front = platform::Workspace::shared().frontmostApplication();
    return front && front->processIdentifier == pid;
  }
  std::vector<int> pids_;
};

TEST_F(ProbeSignalsCommandTest, RecordsTheFrontAppTypingAndClicks) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tests/support/session.sh --wm --atspi";
  if (run("command -v xterm >/dev/null && command -v xdotool >/dev/null").exitCode != 0)
    GTEST_SKIP() << "xterm and xdotool are needed";

  int first = background("xterm -fn fixed -e sleep 60 >/dev/null 2>&1");
  ASSERT_TRUE(waitUntil([&] { return inFront(first); }, 60)) << "the first terminal never became active";

  auto out = scratchFolder() / "probe.out";
  auto err = scratchFolder() / "probe.err";
  auto stop = scratchFolder() / "probe.stop";
  // The probe runs until the stop file appears, which the test makes once the click is written.
  background(shellQuote(harness()) + " probe-signals 240 --stop-file " + shellQuote(stop.string()) + " >" +
             shellQuote(out.string()) + " 2>" + shellQuote(err.string()));
  ASSERT_TRUE(waitUntil([&] { return !readFile(out).empty(); }, 60)) << "the probe wrote nothing";

  int second = background("xterm -fn fixed -title second -e cat >/dev/null 2>&1");
  ASSERT_TRUE(waitUntil([&] { return inFront(second); }, 60)) << "the second terminal never became active";
  ASSERT_EQ(run("xdotool type --delay 40 'hello world'").exitCode, 0);
  ASSERT_EQ(run("xdotool mousemove 200 200 click 1").exitCode, 0);
  waitUntil([&] { return readFile(out).find("\"kind\":\"click\"") != std::string::npos; }, 120);
  std::ofstream{stop};
  ASSERT_TRUE(waitUntil([&] { return readFile(err).find("probe-signals:") != std::string::npos; }, 60))
      << "the probe did not finish";

  std::vector<json> lines;
  std::istringstream text(readFile(out));
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["kind"], "app");
  EXPECT_EQ(lines[0]["tMs"], 0.0);
  EXPECT_EQ(lines[0]["bundleId"], "xterm");
  auto typing = std::find_if(lines.begin() + 1, lines.end(), [](const json& l) { return l["kind"] == "typing"; });
  ASSERT_NE(typing, lines.end()) << readFile(out);
  EXPECT_GE((*typing)["chars"].get<int>(), 5);
  auto click = std::find_if(lines.begin() + 1, lines.end(), [](const json& l) { return l["kind"] == "click"; });
  ASSERT_NE(click, lines.end()) << readFile(out);
  EXPECT_EQ((*click)["button"], "left");
  EXPECT_EQ((*click)["x"], 200.0);
  EXPECT_EQ((*click)["y"], 200.0);
}

}  // namespace
