// Test doubles for the camera and microphone source: a capture system with made-up device lists
// whose inputs deliver what the test pushes, and a recorder of callbacks that tests wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/capture_system.h"

namespace recorder::testing {

class FakeCaptureSystem final : public CaptureSystem {
 public:
  // A started input; the source owns a handle to it, the test keeps it to push buffers.
  struct Input {
    platform::SerialQueue* queue;
    BufferHandler handler;
    ErrorHandler onError;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::optional<CaptureInput::ActiveFormat> format;
    void push(const platform::SampleBuffer& buffer) {
      queue->async([h = handler, s = stopped, buffer] {
        if (!s->load()) h(buffer);
      });
    }
    // Plays the device failing while it runs.
    void fail(const platform::Error& error) {
      queue->async([h = onError, s = stopped, error] {
        if (!s->load() && h) h(error);
      });
    }
  };
  struct Handle final : CaptureInput {
    std::shared_ptr<Input> input;
    void stop() override {
      input->stopped->store(true);
      if (!input->queue->isCurrent()) input->queue->sync([] {});
    }
    std::optional<ActiveFormat> activeFormat() const override { return input->format; }
  };

  std::vector<CaptureDevice> cameras, microphones;
  std::optional<std::string> preferredCamera, defaultMicrophone;
  bool cameraAccess = true;
  std::optional<platform::Error> cameraStartError, microphoneStartError;  // thrown by the next start
  std::optional<CaptureInput::ActiveFormat> cameraFormat;
  std::optional<DeviceLatency> latency;

  std::function<void()> whileListing;  // runs as the cameras are listed: a test may hold the listing there

  std::vector<CaptureDevice> videoDevices() const override {
    if (whileListing) whileListing();
    return cameras;
  }
  std::vector<CaptureDevice> audioDevices() const override { return microphones; }
  std::optional<std::string> systemPreferredCameraID() const override { return preferredCamera; }
  std::optional<std::string> defaultAudioDeviceID() const override { return defaultMicrophone; }
  bool accessAllowed(MediaType type) const override { return type == MediaType::Audio || cameraAccess; }
  std::optional<DeviceLatency> audioLatency(const std::string&) const override { return latency; }
  std::unique_ptr<CaptureInput> startCamera(const CaptureDevice& device, platform::SerialQueue& queue,
                                            BufferHandler onFrame, ErrorHandler onError) override {
    if (cameraStartError) throw *cameraStartError;
    return record(started.cameras, device, queue, std::move(onFrame), std::move(onError), cameraFormat);
  }
  std::unique_ptr<CaptureInput> startMicrophone(const CaptureDevice& device, const platform::AudioFormat&,
                                                platform::SerialQueue& queue, BufferHandler onBuffer,
                                                ErrorHandler onError) override {
    if (microphoneStartError) throw *microphoneStartError;
    return record(started.microphones, device, queue, std::move(onBuffer), std::move(onError), std::nullopt);
  }

  std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) override {
    std::lock_guard guard(mutex);
    onDevicesChanged = std::move(onChange);
    return std::make_unique<DeviceWatch>();
  }
  // Plays a device connect or disconnect.
  void notifyDevicesChanged() {
    std::function<void()> notify;
    {
      std::lock_guard guard(mutex);
      notify = onDevicesChanged;
    }
    if (notify) notify();
  }

  // What was started, newest last; the inputs stay readable after the source drops them.
  struct Started {
    std::vector<std::pair<std::string, std::shared_ptr<Input>>> cameras, microphones;
  };
  Started snapshot() {
    std::lock_guard guard(mutex);
    return started;
  }

 private:
  std::unique_ptr<CaptureInput> record(std::vector<std::pair<std::string, std::shared_ptr<Input>>>& list, const CaptureDevice& device,
                                       platform::SerialQueue& queue, BufferHandler handler, ErrorHandler onError,
                                       std::optional<CaptureInput::ActiveFormat> format) {
    auto input = std::make_shared<Input>();
    input->queue = &queue;
    input->handler = std::move(handler);
    input->onError = std::move(onError);
    input->format = format;
    std::lock_guard guard(mutex);
    list.emplace_back(device.uniqueID, input);
    auto handle = std::make_unique<Handle>();
    handle->input = input;
    return handle;
  }
  std::mutex mutex;
  Started started;
  std::function<void()> onDevicesChanged;
};

// Records the source's callbacks as lines ("cameraLive", "frame 1.5", …) with the queue they ran on.
class CallbackLog {
 public:
  void attach(CameraMicSource& source) {
    source.onCameraFrame = [this](const platform::SampleBuffer& b) { add("frame", b.presentationTime().seconds()); };
    source.onMicAudio = [this](const platform::SampleBuffer& b) { add("audio", b.presentationTime().seconds()); };
    source.onCameraLive = [this] { add("cameraLive"); };
    source.onMicLive = [this] { add("micLive"); };
    source.onMicLevel = [this](float) { add("level"); };
    source.onCameraUnavailable = [this](const std::string& reason) { add("unavailable " + reason); };
    source.onMicUnavailable = [this](const std::string& reason) { add("micUnavailable " + reason); };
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
