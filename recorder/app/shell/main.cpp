// OrvantaRecorder.
#include <string>
#include <vector>

#include "platform/core/process/memory.h"
#include "platform/core/process/process.h"
#include "recorder/app/shell/program_entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Before any thread exists: the application's quit requests arrive only on its main loop, and a
  // closed pipe or socket is an error, not the end of the process. A tool mode (--transcribe-file
  // and the test modes) has no loop that listens for them: a signal ends it at once.
  if (!recorder::Main::toolMode(arguments)) platform::blockTerminationSignals();
  platform::ignoreBrokenPipes();
  // Each take starts threads of its own (encoders, recorders, queues); a few shared arenas keep
  // what they free from piling up in arenas of their own.
  platform::limitAllocatorArenas(2);
  return recorder::Main::main(arguments);
}
