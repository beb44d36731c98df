// mediafit's command line: which mode runs, on which files, and the frame rate of the conform
// mode.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mediafit {

extern const char* const kUsage;

struct CommandLine {
  enum class Mode { Usage, Probe, Normalise, Conform, Mux };
  Mode mode = Mode::Usage;
  std::filesystem::path input;   // probe, normalise, conform: the movie; mux: the video file
  std::filesystem::path audio;   // mux: the audio file
  std::filesystem::path output;  // normalise, conform, mux
  int frameRate = 30;            // conform
};

// `args` holds the program path first. Paths are taken as written (relative to the current
// folder, no tilde expansion).
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The value after the first "--fps" when it is a whole number from 1 to 120, else 30.
int frameRateOf(const std::vector<std::string>& args);

}  // namespace mediafit
