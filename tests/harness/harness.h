// recorder-harness: a test driver whose sub-commands exercise the recorder's pieces before the
// recorder's own command line does. Each sub-command lives in a *_commands.cpp file of this
// folder and registers itself with a static HarnessCommand.
//
//   static const harness::HarnessCommand kTrace{"trace", "trace <message>", [](harness::Args& a) { ... }};
#pragma once

#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

// A command line the sub-command cannot run with; main prints it with the usage and exits 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options a sub-command takes, read from its usage text: "--name <value>", "--name N" or
// "[--name <value>]" takes a value, "[--flag]" does not.
struct UsageOptions {
  std::map<std::string, bool> takesValue;  // option name → whether it takes a value
  static UsageOptions fromUsage(const std::string& usage);
};

// Arguments after the sub-command's name: the options its usage declares ("--name value" or
// "--name=value"), switches ("--flag") and positionals, in order. An option the usage does not
// declare, or one missing its value, throws UsageError naming it.
class Args {
 public:
  Args(int argc, char** argv, const UsageOptions& options);
  const std::vector<std::string>& positionals() const { return positionals_; }
  bool flag(const std::string& name) const;
  std::optional<std::string> option(const std::string& name) const;
  std::string option(const std::string& name, const std::string& fallback) const;
  // A finite decimal number; anything else throws UsageError naming the option.
  double number(const std::string& name, double fallback) const;
  // A whole number within [min, max]; anything else throws UsageError naming the option.
  int64_t integer(const std::string& name, int64_t fallback, int64_t min, int64_t max) const;
  // A span of time in seconds, from 0 to a day (so it always fits a clock's duration); anything
  // else throws UsageError naming the option.
  double seconds(const std::string& name, double fallback) const;
  const std::string& positional(size_t i) const;  // throws UsageError when missing
  // The option's value as a path to a file that exists; throws UsageError naming the path.
  std::optional<std::string> existingFile(const std::string& name) const;
  // The option's value as a plain file name (no folder, not "." or ".."); throws UsageError.
  std::optional<std::string> fileName(const std::string& name) const;

 private:
  std::vector<std::string> positionals_;
  std::map<std::string, std::string> options_;
};

// The number in `text` (all of it, finite); throws UsageError naming `what` otherwise.
double parseNumber(const std::string& text, const std::string& what);

struct HarnessCommand {
  HarnessCommand(std::string name, std::string usage, std::function<int(Args&)> run);
};

// Lets a recording sub-command run: until `--seconds` (default `seconds`) have passed, the file
// named by `--stop-file` exists, or `done` (polled) holds. Tests stop a recorder with the stop
// file once they have seen what they wait for, so no result depends on how fast the machine is.
void runUntilStopped(const Args& args, double seconds, const std::function<bool()>& done = nullptr);

// Prints `message` as {"error": message} on stdout and returns exit status 1.
int fail(const std::string& message);

}  // namespace harness
