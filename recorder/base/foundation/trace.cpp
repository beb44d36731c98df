#include "recorder/base/foundation/trace.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/core/files/files.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/time/wall_clock.h"

namespace recorder {

const platform::SystemLog log("org.orvanta.reelhouse.recorder", "recorder");

namespace {
platform::SerialQueue& traceQueue() {
  static platform::SerialQueue queue("reelhouse.trace");
  return queue;
}
}  // namespace

const std::filesystem::path& TraceFile::url() {
  static const std::filesystem::path path = platform::homeDirectory() / "Library" / "Logs" / "OrvantaRecorder.log";
  return path;
}

void TraceFile::append(std::string_view line) {
  std::string text = platform::formatTimeOfDayMillis(std::chrono::system_clock::now());
  text += ' ';
  text.append(line);
  text += '\n';
  const auto& path = url();
  // One O_APPEND write per line: lines never interleave, an existing log is never truncated,
  // and a missing "Library/Logs" folder means nothing is written.
  traceQueue().async([path, text = std::move(text)] { platform::appendOrCreate(path, text); });
}

void TraceFile::flush() {
  traceQueue().sync([] {});
}

void trace(std::string_view message) {
  std::string line = "[recorder] ";
  line.append(message);
  line += '\n';
  platform::writeAll(STDERR_FILENO, line);
  TraceFile::append(message);
}

}  // namespace recorder
