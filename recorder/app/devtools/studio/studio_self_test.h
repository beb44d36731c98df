// StudioSelfTest: the scripted end-to-end check of studio mode ("--selftest-studio <movie>
// --out <dir> --seconds <n>"). It plays the movie as camera and microphone, drives a real
// RecorderController and StudioWindowController through a landscape face take, "Start over" and a
// vertical take, checks every file a take leaves, and writes "report.json" and the window's
// snapshots into the output folder.
//
// One run holds the failure list, the report and the output folder: `check` prints one line per
// assertion ("ok   <text>" or "FAIL <text>") and collects the failed texts, `skip` names a check
// that could not run and why; `finish` writes the report, prints the verdict and gives the exit
// status. The static helpers are stateless.
//
//   StudioSelfTest run(outFolder);
//   run.check(phase == ready, "Ready within 15 s");
//   return run.finish();
//
// Threading: the main loop of the mode, on the thread that runs it; `wait` serves that loop
// between its polls, so the controller and the capture callbacks run meanwhile.
// Errors: nothing is thrown; every problem is a failed check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/time/wall_clock.h"
#include "recorder/ui/studio/window/studio_window_controller.h"

namespace platform {
class MainLoop;
}

namespace recorder {

class StudioSelfTest {
 public:
  explicit StudioSelfTest(std::filesystem::path outFolder, std::FILE* output = stdout);
  ~StudioSelfTest();
  StudioSelfTest(const StudioSelfTest&) = delete;
  StudioSelfTest& operator=(const StudioSelfTest&) = delete;

  // Prints "ok   <what>" or "FAIL <what>"; a failed text joins the failure list.
  void check(bool ok, const std::string& what);
  // A check that could not run on this computer: prints "skip <what>: <why>" and adds it to the
  // report's "skipped"; the verdict rests on the checks that ran.
  void skip(const std::string& what, const std::string& why);
  // Adds "failures" and "passed" to the report, writes it to "report.json" in the output folder
  // (a write that fails is dropped), prints "studio self-test passed" or "studio self-test
  // FAILED: <a>; <b>", and gives 0 when nothing failed, else 1.
  int finish();
  nlohmann::json& report();
  const std::vector<std::string>& failures() const { return failures_; }

  // Evaluates `condition` every 50 ms, serving `loop` in between, until it holds (true) or
  // `seconds` have passed on the wall clock; then evaluates it once more.
  static bool wait(platform::MainLoop& loop, double seconds, const std::function<bool()>& condition);
  // Serves `loop` for `seconds`, then until what was posted to it by then has run.
  static void sleep(platform::MainLoop& loop, double seconds);
  // The file's JSON object; nothing when it cannot be read or parsed or is not an object.
  static std::optional<nlohmann::json> json(const std::filesystem::path& file);
  // Whole milliseconds from `since` to now (negative for a time to come).
  static int64_t ms(platform::WallTime since);
  // The names that do not begin with "." (a take's temporary files and hidden files are not counted).
  static std::vector<std::string> visibleFiles(const std::vector<std::string>& names);
  // The number of visible entries in `folder`, 0 when it cannot be listed.
  static int countVisible(const std::filesystem::path& folder);

  // even(x) = max(floor(x × 0.5) × 2, 2)
  static double even(double x);
  struct Size {
    double width = 0, height = 0;
  };
  // The studio takes a camera of `source` size gives: cut to 16:9, and to 9:16.
  static Size expectedLandscape(Size source);
  static Size expectedVertical(Size source);

  // What the script is given by the program.
  struct Environment {
    // The link a saved take's movie is handed to the editor with.
    std::function<std::string(const std::filesystem::path& movie)> editorLink;
    // Where the studio window comes from, for the script's main loop; default: a window that is
    // never on screen (no snapshots).
    std::function<StudioWindowController::Host(platform::MainLoop&)> windowHost = [](platform::MainLoop&) {
      return StudioWindowController::Host::windowless();
    };
  };
  // The whole script on a main loop of its own; the status of `finish`.
  static int run(const std::string& source, const std::string& out, double seconds, Environment environment);

 private:
  const std::filesystem::path out_;
  std::FILE* const output_;
  std::vector<std::string> failures_;
  std::unique_ptr<nlohmann::json> report_;
};

}  // namespace recorder
