// Brand: the recorder's launch switches, read once from the command line: the control port,
// whether live share may run, whether the setup window may open and whether a saved take is
// opened in the editor. Switches are whole arguments, matched exactly; a switch's value is the
// next argument, whatever it looks like.
//
//   auto brand = recorder::Brand::fromArguments({argv, argv + argc});
//   brand.port;   // "--port 8080" → 8080; absent or malformed → 43131
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

struct Brand {
  static constexpr uint16_t kDefaultPort = 43131;

  std::vector<std::string> arguments;  // the program path first
  uint16_t port = kDefaultPort;        // "--port <n>": the control API's port
  bool liveShare = false;              // "--live-share": stream takes to the share service
  bool showsSetup = true;              // false with "--no-setup"
  bool opensTakeInNext = true;         // false with "--no-open-take"

  static Brand fromArguments(const std::vector<std::string>& arguments);
  // The argument after the first one equal to `flag`; none when absent or last.
  std::optional<std::string> arg(const std::string& flag) const;
  bool has(const std::string& flag) const;
};

}  // namespace recorder
