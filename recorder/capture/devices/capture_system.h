// CaptureSystem: the machine's cameras and microphones as the camera and microphone source sees
// them: discovery, access, the default devices, the latency a microphone reports, and capture
// inputs that deliver host-clock-stamped buffers on a given queue. `CaptureSystem::shared()` is
// the Linux one (V4L2 cameras, PulseAudio sources; in orv_capture_linux, made by the program's
// composition root); tests inject their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/capture/devices/capture_device.h"

namespace recorder {

// One running device input. Stopping is idempotent; no buffer is handed on after stop() returns.
class CaptureInput {
 public:
  virtual ~CaptureInput() = default;
  virtual void stop() = 0;
  // The camera's active format: size in pixels and the shortest frame duration in seconds
  // (0 when unknown). Microphones report nothing.
  struct ActiveFormat {
    int width = 0;
    int height = 0;
    double minFrameDurationSeconds = 0;
  };
  virtual std::optional<ActiveFormat> activeFormat() const { return std::nullopt; }
};

// Keeps a device watch alive; notifications stop before its destruction ends.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

// The latency and nominal rate an audio input device reports.
struct DeviceLatency {
  double latencyMs = 0;  // one decimal
  double sampleRate = 0;
};

// Threading: every method may be called from any thread; handlers run on the queue given.
class CaptureSystem {
 public:
  enum class MediaType { Video, Audio };
  using BufferHandler = std::function<void(const platform::SampleBuffer&)>;
  // A running input failed (device unplugged, sound server gone); runs once, on the input's queue.
  using ErrorHandler = std::function<void(const platform::Error&)>;

  virtual ~CaptureSystem() = default;
  virtual std::vector<CaptureDevice> videoDevices() const = 0;
  virtual std::vector<CaptureDevice> audioDevices() const = 0;
  virtual std::optional<std::string> systemPreferredCameraID() const = 0;
  virtual std::optional<std::string> defaultAudioDeviceID() const = 0;
  // Whether this program may use devices of the type.
  virtual bool accessAllowed(MediaType type) const = 0;
  // Null when the device or its rate cannot be read.
  virtual std::optional<DeviceLatency> audioLatency(const std::string& uniqueID) const = 0;
  // Start delivering the device's buffers on `queue`. Throw platform::Error when the device
  // cannot be opened or started.
  virtual std::unique_ptr<CaptureInput> startCamera(const CaptureDevice& device, platform::SerialQueue& queue,
                                                    BufferHandler onFrame, ErrorHandler onError) = 0;
  virtual std::unique_ptr<CaptureInput> startMicrophone(const CaptureDevice& device,
                                                        const platform::AudioFormat& format,
                                                        platform::SerialQueue& queue, BufferHandler onBuffer,
                                                        ErrorHandler onError) = 0;

  // Calls `onChange`, on any thread, whenever a camera or microphone is connected or
  // disconnected, for as long as the returned watch lives.
  virtual std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) = 0;

  // False for a stand-in whose buffers are not captured (a movie): its devices and the ages of
  // its buffers stay out of the capture report.
  virtual bool describesCapture() const { return true; }

  // This computer's cameras and microphones: V4L2 cameras and PulseAudio sources, or, when
  // ORVANTA_FAKE_CAMERA names a movie, that movie as the one camera and microphone (in every run
  // mode, so the device lists, the setup and the takes all see it).
  static CaptureSystem& shared();
  // The same system, for work that may outlive whoever handed it over (a question on a queue).
  static std::shared_ptr<CaptureSystem> sharedPointer();
};

}  // namespace recorder
