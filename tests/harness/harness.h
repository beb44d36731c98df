// recorder-harness: a test driver whose sub-commands exercise the recorder's pieces before the
// recorder's own command line does. Each sub-command lives in a *_commands.cpp file of this
// folder and registers itself with a static HarnessCommand.
//
//   static const harness::HarnessCommand kTrace{"trace", "trace <message>", [](harness::Args& a) { ... }};
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Arguments after the sub-command's name: "--name value" options, "--flag" switches (an option
// followed by another option or by nothing) and positionals, in order.
class Args {
 public:
  Args(int argc, char** argv);
  const std::vector<std::string>& positionals() const { return positionals_; }
  bool flag(const std::string& name) const;
  std::optional<std::string> option(const std::string& name) const;
  std::string option(const std::string& name, const std::string& fallback) const;
  double number(const std::string& name, double fallback) const;  // throws on a non-number
  const std::string& positional(size_t i) const;                   // throws when missing

 private:
  std::vector<std::string> positionals_;
  std::map<std::string, std::string> options_;
};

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
