#include <cstdio>
#include <exception>
#include <stdexcept>

#include "speech/probe/probe.h"

namespace auralith::probe {

long long integerArgument(const std::string& text) {
  size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty()) throw std::invalid_argument("not an integer: " + text);
  return v;
}

}  // namespace auralith::probe

int main(int argc, char** argv) {
  using namespace auralith::probe;
  Commands commands;
  addFoundationCommands(commands);
  addRecognitionCommands(commands);
  auto usage = [&] {
    std::fprintf(stderr, "usage: auralith-probe <command> [arguments]\n");
    for (const auto& [name, c] : commands) std::fprintf(stderr, "  %s %s\n", name.c_str(), c.usage.c_str());
    return 2;
  };
  if (argc < 2) return usage();
  auto it = commands.find(argv[1]);
  if (it == commands.end()) return usage();
  Args args(argv + 2, argv + argc);
  try {
    return it->second.run(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "auralith-probe %s: %s\nusage: auralith-probe %s %s\n", argv[1], e.what(), argv[1],
                 it->second.usage.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "auralith-probe %s: %s\n", argv[1], e.what());
    return 1;
  }
}
