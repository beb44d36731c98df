// transcription-probe: a developer probe of the recorder's transcription layer (built with the
// tests, never installed). Each command registers itself in a table by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace recorder::probe {

using Args = std::vector<std::string>;

struct Command {
  std::string usage;
  // Returns the exit status; std::invalid_argument prints the usage and exits 2.
  std::function<int(const Args&)> run;
};
using Commands = std::map<std::string, Command>;

void addModelStoreCommands(Commands& commands);

}  // namespace recorder::probe
