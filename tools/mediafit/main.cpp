// mediafit: probes a video for what the editor cannot take as it is, normalises it, conforms it
// to a constant frame rate, or muxes a video with another file's audio. Standard output carries
// only JSON lines; the exit status is 0 after a result and 1 after an error.
#include <exception>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "tools/common/json_line.h"
#include "tools/common/output_file.h"
#include "tools/mediafit/command_line.h"
#include "tools/mediafit/modes.h"

int main(int argc, char** argv) {
  using mediafit::CommandLine;
  const CommandLine line = mediafit::parseCommandLine(std::vector<std::string>(argv, argv + argc));
  tools::JsonLineOutput& output = tools::JsonLineOutput::shared();
  if (line.mode == CommandLine::Mode::Usage) return output.error(mediafit::kUsage);
  try {
    // The output is checked before any frame is decoded; its folder is not made.
    if (line.mode != CommandLine::Mode::Probe) {
      std::vector<std::filesystem::path> inputs{line.input};
      if (line.mode == CommandLine::Mode::Mux) inputs.push_back(line.audio);
      tools::checkOutput(line.output, inputs, tools::MissingFolders::refuse);
    }
    switch (line.mode) {
      case CommandLine::Mode::Probe: return output.finish(mediafit::runProbe(line));
      case CommandLine::Mode::Normalise: return output.finish(mediafit::runNormalise(line, output));
      case CommandLine::Mode::Conform: return output.finish(mediafit::runConform(line, output));
      case CommandLine::Mode::Mux: return output.finish(mediafit::runMux(line));
      case CommandLine::Mode::Usage: break;
    }
  } catch (const platform::Error& e) {
    return output.error(e.message());
  } catch (const std::exception& e) {
    return output.error(e.what());
  }
  return 1;
}
