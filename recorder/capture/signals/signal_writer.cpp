#include "recorder/capture/signals/signal_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/core/files/files.h"

namespace recorder {

namespace {

// The JSON writer prints NaN and infinities as null; the file's readers expect a number there, so
// such a signal counts as one that cannot be serialised.
bool allNumbersFinite(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value)
      if (!allNumbersFinite(element)) return false;
  }
  return true;
}

}  // namespace

SignalWriter::SignalWriter(std::filesystem::path url) : url_(std::move(url)) {
  fd_ = ::open(url_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

SignalWriter::SignalWriter(StandardOutput) : fd_(STDOUT_FILENO) {}

SignalWriter::~SignalWriter() {
  bool stillOpen = false;
  queue_.sync([&] { stillOpen = open_; });
  if (stillOpen) close();
}

void SignalWriter::write(Signal signal) {
  queue_.async([this, signal = std::move(signal)] { writeNow(signal); });
}

void SignalWriter::writeNow(const Signal& signal) {
  if (!open_ || fd_ < 0) return;
  std::string line;
  try {
    const nlohmann::ordered_json object = signal.object();
    if (!allNumbersFinite(object)) return;
    line = object.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // e.g. text that is not valid UTF-8
  }
  line += '\n';
  // Only lines that reached the file count.
  if (platform::writeAll(fd_, line)) ++count_;
}

int SignalWriter::close() {
  int count = 0;
  queue_.sync([&] {
    open_ = false;
    if (url_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    count = count_;
  });
  return count;
}

}  // namespace recorder
