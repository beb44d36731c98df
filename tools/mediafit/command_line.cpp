#include "tools/mediafit/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace mediafit {

const char* const kUsage =
    "usage: mediafit <input> (--probe | <output.mov>) | --conform <input> <out.mp4> [--fps 30] | --mux <video> "
    "<audio> <out>";

int frameRateOf(const std::vector<std::string>& args) {
  constexpr int kDefault = 30;
  auto flag = std::find(args.begin(), args.end(), "--fps");
  if (flag == args.end() || flag + 1 == args.end()) return kDefault;
  std::string_view text = *(flag + 1);
  // A signed 32-bit decimal: an optional sign, then digits only.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return kDefault;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return value >= 1 && value <= 120 ? value : kDefault;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.size() >= 5 && args[1] == "--mux") {
    line.mode = CommandLine::Mode::Mux;
    line.input = args[2];
    line.audio = args[3];
    line.output = args[4];
  } else if (args.size() >= 4 && args[1] == "--conform") {
    line.mode = CommandLine::Mode::Conform;
    line.input = args[2];
    line.output = args[3];
    line.frameRate = frameRateOf(args);
  } else if (args.size() >= 3) {
    line.input = args[1];
    if (args[2] == "--probe") {
      line.mode = CommandLine::Mode::Probe;
    } else {
      line.mode = CommandLine::Mode::Normalise;
      line.output = args[2];
    }
  }
  return line;
}

}  // namespace mediafit
