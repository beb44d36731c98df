// headfinder's command line: headfinder <input.mov> <out.json> [--fps N] [--size N].
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace headfinder {

extern const char* const kUsage;

struct CommandLine {
  std::filesystem::path input, output;
  double fps = 5;            // samples per second, at most 30
  double decodeLong = 1280;  // long side of decoded frames, 320…3840
};

// Nothing when there are fewer than two paths. Options are looked for anywhere on the line; a
// value that is not a whole decimal number, or out of range, leaves the default.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args);

// The decode size for a natural size and long side: scaled down (never up) to the long side,
// both sides even and at least 2.
std::pair<int, int> decodeSize(double width, double height, double decodeLong);

}  // namespace headfinder
