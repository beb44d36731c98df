#include "recorder/core/controller/brand.h"

#include <algorithm>
#include <charconv>

namespace recorder {

namespace {
// Decimal digits with an optional "+" (a "-" only before zero), within 0...65535.
std::optional<uint16_t> parsePort(std::string text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.erase(0, 1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value > 65535 || (negative && value != 0)) return std::nullopt;
  return uint16_t(value);
}
}  // namespace

Brand Brand::fromArguments(const std::vector<std::string>& arguments) {
  Brand brand;
  brand.arguments = arguments;
  brand.liveShare = brand.has("--live-share");
  brand.showsSetup = !brand.has("--no-setup");
  brand.opensTakeInNext = !brand.has("--no-open-take");
  if (auto value = brand.arg("--port"))
    if (auto port = parsePort(*value)) brand.port = *port;
  return brand;
}

std::optional<std::string> Brand::arg(const std::string& flag) const {
  auto it = std::find(arguments.begin(), arguments.end(), flag);
  if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
  return *(it + 1);
}

bool Brand::has(const std::string& flag) const {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace recorder
