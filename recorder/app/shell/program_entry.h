// Main: the entry of OrvantaRecorder. It refuses test switches this build does not know (status
// 2), picks the tool or test mode the command line asks for, and otherwise starts the recorder
// in one of its run modes (AppDelegate): control-only, line protocol or menu bar.
//
// Threading: the main thread, before any other thread exists.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace recorder {

class Main {
 public:
  // The test and bench switches this program accepts.
  static const std::set<std::string> testFlags;

  // The first argument that looks like a test switch ("--selftest-", "--bench-", "--diagnose-")
  // but is not in testFlags.
  static std::optional<std::string> unknownTestFlag(const std::vector<std::string>& arguments);
  // The switch of the tool or test mode the command line selects, in the order the modes are
  // tried; none when the application is to start.
  static std::optional<std::string> toolMode(const std::vector<std::string>& arguments);
  // The text and status for a switch this build has no runner for.
  static int refuse(const std::string& flag);

  // Runs the program; returns its exit status.
  static int main(const std::vector<std::string>& arguments);
};

}  // namespace recorder
