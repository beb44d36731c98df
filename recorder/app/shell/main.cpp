// OrvantaRecorder.
#include <string>
#include <vector>

#include "platform/core/process/memory.h"
#include "platform/core/process/process.h"
#include "recorder/app/shell/program_entry.h"

int main(int argc, char** argv) {
  // Before any thread exists: quit requests arrive only on the main loop, and a closed pipe or
  // socket is an error, not the end of the process.
  platform::blockTerminationSignals();
  platform::ignoreBrokenPipes();
  // Each take starts threads of its own (encoders, recorders, queues); a few shared arenas keep
  // what they free from piling up in arenas of their own.
  platform::limitAllocatorArenas(2);
  return recorder::Main::main(std::vector<std::string>(argv, argv + argc));
}
