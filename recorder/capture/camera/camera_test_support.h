// A recorder of what a capture source tells its client, that tests wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recorder/base/foundation/capture_client.h"
#include "platform/core/concurrency/serial_queue.h"

namespace recorder::testing {

// A client of the sources that records what it hears as lines with the queue each ran on:
// "frame 1.5" (camera), "audio 1.5" (microphone), "screen 1.5", "systemAudio 1.5", "cameraLive",
// "micLive", "screenLive", "systemAudioLive", "unavailable <kind> <words>" (camera),
// "micUnavailable <words>", "screenFailed <words>", "dropped <track> <reason>".
class CallbackLog final : public CaptureClient {
 public:
  // This log as the client of a start; the test keeps the log alive.
  std::shared_ptr<CaptureClient> client() { return {std::shared_ptr<void>(), this}; }

  void frame(CaptureTrack track, const platform::SampleBuffer& b) override {
    static constexpr const char* kNames[] = {"screen", "systemAudio", "frame", "audio"};
    add(kNames[static_cast<int>(track)], b.presentationTime().seconds());
  }
  void started(CaptureTrack track) override {
    static constexpr const char* kNames[] = {"screenLive", "systemAudioLive", "cameraLive", "micLive"};
    add(kNames[static_cast<int>(track)]);
  }
  void failed(CaptureTrack track, const platform::Error& error) override {
    switch (track) {
      case CaptureTrack::camera: add("unavailable " + std::string(kindName(error)) + " " + error.message()); break;
      case CaptureTrack::microphone: add("micUnavailable " + error.message()); break;
      case CaptureTrack::screen: add("screenFailed " + error.message()); break;
      case CaptureTrack::systemAudio: add("systemAudioFailed " + error.message()); break;
    }
  }
  void dropped(CaptureTrack track, std::string_view reason) override {
    add("dropped " + std::string(rawValue(track)) + " " + std::string(reason));
  }
  // Why a camera cannot be used, from its error's code.
  static const char* kindName(const platform::Error& error) {
    if (error.is(platform::ReelhouseCode::cameraAccessOff)) return "accessOff";
    if (error.is(platform::ReelhouseCode::noCamera)) return "missing";
    if (error.is(platform::ReelhouseCode::cameraSuspended)) return "suspended";
    if (error.is(platform::ReelhouseCode::deviceFailed)) return "failed";
    return "?";
  }
  void add(const std::string& what, std::optional<double> seconds = std::nullopt) {
    std::lock_guard guard(mutex_);
    auto* queue = platform::SerialQueue::current();
    std::string line = what;
    if (seconds) line += " " + std::to_string(*seconds);
    lines_.push_back(line);
    queues_.push_back(queue ? queue->label() : "");
    changed_.notify_all();
  }
  // Waits until `done(lines)` holds; false after the time-out.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return done(lines_); });
  }
  bool waitForCount(const std::string& prefix, size_t count) {
    return waitFor([&](const auto& lines) { return countOf(lines, prefix) >= count; });
  }
  static size_t countOf(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  std::vector<std::string> queues() {
    std::lock_guard guard(mutex_);
    return queues_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
    queues_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> queues_;
};

}  // namespace recorder::testing
