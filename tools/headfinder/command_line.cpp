#include "tools/headfinder/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace headfinder {

const char* const kUsage = "usage: headfinder <input.mov> <out.json> [--fps 5]";

namespace {
std::optional<double> option(const std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  const std::string& text = *(it + 1);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}
}  // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
  if (args.size() < 3) return std::nullopt;
  CommandLine line;
  line.input = args[1];
  line.output = args[2];
  if (auto fps = option(args, "--fps"); fps && *fps > 0) line.fps = std::min(*fps, 30.0);
  if (auto size = option(args, "--size"); size && *size >= 320) line.decodeLong = std::min(*size, 3840.0);
  return line;
}

std::pair<int, int> decodeSize(double width, double height, double decodeLong) {
  const double k = std::min(decodeLong / std::max(width, height), 1.0);
  const int w = std::max(2, 2 * static_cast<int>(std::lround(width * k * 0.5)));
  const int h = std::max(2, 2 * static_cast<int>(std::lround(height * k * 0.5)));
  return {w, h};
}

}  // namespace headfinder
