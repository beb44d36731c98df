// auralith-probe: a developer tool (built, never installed) that prints what the speech
// package's functions compute and drives its fixtures, so behaviour can be checked from a shell.
// Each area adds its commands to the table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace auralith::probe {

using Args = std::vector<std::string>;
struct Command {
  std::string usage;
  std::function<int(const Args&)> run;  // returns the exit status
};
using Commands = std::map<std::string, Command>;

void addFoundationCommands(Commands& commands);
void addRecognitionCommands(Commands& commands);

// Throws std::invalid_argument with a usage hint when `text` is not an integer.
long long integerArgument(const std::string& text);

}  // namespace auralith::probe
