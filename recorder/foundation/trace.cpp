#include "recorder/foundation/trace.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/core/files.h"
#include "platform/core/serial_queue.h"
#include "platform/core/wall_clock.h"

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
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  TraceFile::append(message);
}

}  // namespace recorder
