// A recorder of the camera and microphone source's callbacks that tests wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recorder/capture/camera/camera_mic_source.h"

namespace recorder::testing {

// Records the source's callbacks as lines ("cameraLive", "frame 1.5", "unavailable missing No camera …",
// …) with the queue they ran on.
class CallbackLog {
 public:
  void attach(CameraMicSource& source) {
    source.onCameraFrame = [this](const platform::SampleBuffer& b) { add("frame", b.presentationTime().seconds()); };
    source.onMicAudio = [this](const platform::SampleBuffer& b) { add("audio", b.presentationTime().seconds()); };
    source.onCameraLive = [this] { add("cameraLive"); };
    source.onMicLive = [this] { add("micLive"); };
    source.onMicLevel = [this](float) { add("level"); };
    source.onCameraUnavailable = [this](const CameraProblem& problem) {
      add("unavailable " + std::string(kindName(problem.kind)) + " " + problem.text);
    };
    source.onMicUnavailable = [this](const std::string& reason) { add("micUnavailable " + reason); };
  }
  static const char* kindName(CameraProblem::Kind kind) {
    switch (kind) {
      case CameraProblem::Kind::accessOff: return "accessOff";
      case CameraProblem::Kind::missing: return "missing";
      case CameraProblem::Kind::suspended: return "suspended";
      case CameraProblem::Kind::failed: return "failed";
    }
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
