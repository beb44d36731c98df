// `SignalWriter`: appends activity signals as JSON lines to a take's signals file, or to standard
// output for the signals probe. One compact object per line, keys in the signal's own order,
// slashes not escaped.
//
//   recorder::SignalWriter writer(tempStem + "_signals.json");
//   writer.write(recorder::Signal::App{0, "org.gnome.Terminal", "Terminal"});
//   int lines = writer.close();
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/concurrency/serial_queue.h"
#include "recorder/capture/signals/signal.h"

namespace recorder {

// Writes signals in call order on its queue "orvanta.signals.write". A writer whose file cannot be
// created stays usable and drops every signal; write errors are ignored; a signal that cannot be
// serialised (a non-finite number, text that is not UTF-8) is skipped and not counted.
//
// Threading: `write` from any thread, returns at once. `close` from any thread except the writer's
// queue; it waits for every earlier write. The destructor closes a writer that is still open.
class SignalWriter {
 public:
  struct StandardOutput {};
  static constexpr StandardOutput standardOutput{};

  // Creates the file at `url` with empty contents (replacing an existing one) and opens it.
  explicit SignalWriter(std::filesystem::path url);
  // Writes to the process's standard output, which `close` leaves open.
  explicit SignalWriter(StandardOutput);
  ~SignalWriter();
  SignalWriter(const SignalWriter&) = delete;
  SignalWriter& operator=(const SignalWriter&) = delete;

  // Queues one line. After `close` nothing reaches the file and nothing is counted.
  void write(Signal signal);
  // Closes for good and returns the number of lines handed to the file. Call it once.
  int close();

  const std::optional<std::filesystem::path>& url() const { return url_; }

 private:
  void writeNow(const Signal& signal);

  std::optional<std::filesystem::path> url_;
  // Touched only on queue_.
  int fd_ = -1;
  bool open_ = true;
  int count_ = 0;
  platform::SerialQueue queue_{"orvanta.signals.write"};
};

}  // namespace recorder
