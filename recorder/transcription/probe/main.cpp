#include <cstdio>
#include <stdexcept>

#include "recorder/transcription/probe/probe.h"

int main(int argc, char** argv) {
  using namespace recorder::probe;
  Commands commands;
  addModelStoreCommands(commands);
  auto usage = [&] {
    std::fprintf(stderr, "usage: transcription-probe <command> [arguments]\n");
    for (const auto& [name, c] : commands) std::fprintf(stderr, "  %s %s\n", name.c_str(), c.usage.c_str());
    return 2;
  };
  if (argc < 2) return usage();
  const auto it = commands.find(argv[1]);
  if (it == commands.end()) return usage();
  try {
    return it->second.run(Args(argv + 2, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "transcription-probe %s: %s\nusage: transcription-probe %s %s\n", argv[1], e.what(), argv[1],
                 it->second.usage.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcription-probe %s: %s\n", argv[1], e.what());
    return 1;
  }
}
