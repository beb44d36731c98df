// A test double for the capture system: made-up device lists whose inputs deliver what the test
// pushes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  std::unique_ptr<CaptureInput> record(std::vector<std::pair<std::string, std::shared_ptr<Input>>>& list,
                                       const CaptureDevice& device, platform::SerialQueue& queue, BufferHandler handler,
                                       ErrorHandler onError, std::optional<CaptureInput::ActiveFormat> format) {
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

}  // namespace recorder::testing
