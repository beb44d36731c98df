// A0Tools: the recorder's developer modes, each run from the command line without the menu-bar
// interface; each prints its result and returns the process's exit status.
//   --make-filmstrip <movie> [--out <dir>]   the filmstrip and poster of a movie, one JSON line
//   --probe-signals <seconds>                 the live desktop's activity signals on standard output
//   --selftest-signals [<movie>]              the signals log written, read back and checked
//   --bench-keyframes <movie> [--seconds <n>] the cost of a keyframe every 0.5 s against 1 s
//
// Threading: the main thread, one mode per process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class AssetWriter;
}

namespace recorder {

class A0Tools {
 public:
  // The process's arguments (the program path first), as the modes read them.
  static void setArguments(std::vector<std::string> arguments);
  static const std::vector<std::string>& arguments();
  // The argument right after the first one equal to `flag`, unchanged; nothing when `flag` is
  // missing or last.
  static std::optional<std::string> value(const std::string& flag);
  static std::optional<std::string> value(const std::vector<std::string>& arguments, const std::string& flag);

  // Runs the mode the program entry chose (its switch); nothing when this build has no such mode.
  // `bundleID` is the program's own identifier (for the screen diagnosis).
  static std::optional<int> run(const std::string& mode, const std::vector<std::string>& arguments,
                                const std::string& bundleID);

  static int makeFilmstrip(const std::string& path);
  static int probeSignals(double seconds);
  static int selftestSignals(const std::optional<std::string>& movie);
  // --bench-keyframes <movie> [--seconds <n>]; the movies are written by `makeWriter`'s writers
  // (the QuickTime writer by default).
  using WriterFactory = std::function<std::unique_ptr<platform::AssetWriter>(const std::filesystem::path&)>;
  static int benchKeyframes(const std::string& path);
  static int benchKeyframes(const std::string& path, const WriterFactory& makeWriter);

  // The probe's length: the whole value read as a number of seconds, else 5 s.
  static double probeSeconds(const std::string& value) { return secondsOr(value, 5); }
  // The whole value read as a number (no leading white space, nothing after it) of seconds that a
  // clock can wait (finite, 0 to platform::kMaxSeconds), else `fallback`.
  static double secondsOr(const std::string& value, double fallback);
  // A path with a leading "~" made the home folder.
  static std::string expandTilde(const std::string& path);
};

}  // namespace recorder
