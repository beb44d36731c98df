// The Linux capture system: cameras through V4L2, microphones through PulseAudio sources; and
// the program's device list over it.
#include <algorithm>

#include "platform/capture/pulse/pulse_capture.h"
#include "platform/capture/pulse/pulse_devices.h"
#include "platform/capture/v4l2/v4l2_capture.h"
#include "platform/capture/v4l2/v4l2_devices.h"
#include "platform/core/concurrency/main_loop.h"
#include "recorder/capture/devices/capture_device_list.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "recorder/capture/devices/capture_system.h"

namespace recorder {

namespace {

using platform::SerialQueue;

CaptureDevice cameraDevice(const platform::V4l2Device& device) {
  CaptureDevice camera;
  camera.uniqueID = device.id;
  camera.localizedName = device.name;
  camera.modelID = device.driver;
  camera.deviceType = device.builtIn ? kBuiltInWideAngleCamera : kExternalDevice;
  std::string bus = device.busInfo.substr(0, device.busInfo.find_first_of("-:"));
  std::transform(bus.begin(), bus.end(), bus.begin(), [](unsigned char c) { return std::tolower(c); });
  if (device.builtIn || bus == "platform") {
    camera.transportType = static_cast<int32_t>(transportCode("bltn"));
  } else if (bus == "usb") {
    camera.transportType = static_cast<int32_t>(transportCode("usb "));
  } else if (bus == "pci") {
    camera.transportType = static_cast<int32_t>(transportCode("pci "));
  }
  return camera;
}

// Monitors (what a sink plays) count as virtual devices, as loopback devices do elsewhere.
CaptureDevice audioDevice(const platform::PulseSource& source) {
  CaptureDevice mic;
  mic.uniqueID = source.name;
  mic.localizedName = source.description;
  mic.modelID = source.product;
  mic.manufacturer = source.vendor;
  if (source.isMonitor) {
    mic.deviceType = kExternalDevice;
    mic.transportType = static_cast<int32_t>(transportCode("virt"));
  } else if (source.bus == "usb" || source.bus == "bluetooth") {
    mic.deviceType = kExternalDevice;
    mic.transportType = static_cast<int32_t>(transportCode(source.bus == "usb" ? "usb " : "blue"));
  } else {
    mic.deviceType = kMicrophoneDevice;
    mic.transportType = static_cast<int32_t>(transportCode("bltn"));
  }
  return mic;
}

std::optional<platform::PulseDeviceSnapshot> soundSources() {
  try {
    return platform::PulseDevices::query();
  } catch (const platform::Error&) {
    return std::nullopt;  // no sound server: no microphones
  }
}

class CameraInput final : public CaptureInput {
 public:
  CameraInput(const std::string& path, SerialQueue& queue, CaptureSystem::BufferHandler onFrame,
              CaptureSystem::ErrorHandler onError)
      : stream_({.devicePath = path}, queue, std::move(onFrame), std::move(onError)) {
    stream_.start();
  }
  void stop() override { stream_.stop(); }
  std::optional<ActiveFormat> activeFormat() const override {
    auto format = stream_.activeFormat();
    return ActiveFormat{format.width, format.height, format.frameDurationSeconds};
  }

 private:
  platform::V4l2CaptureStream stream_;
};

class MicrophoneInput final : public CaptureInput {
 public:
  MicrophoneInput(const std::string& source, const platform::AudioFormat& format, SerialQueue& queue,
                  CaptureSystem::BufferHandler onBuffer, CaptureSystem::ErrorHandler onError)
      : stream_({.sourceName = source, .format = format, .streamName = "Microphone"}, queue, std::move(onBuffer),
                std::move(onError)) {
    stream_.start();
  }
  void stop() override { stream_.stop(); }

 private:
  platform::PulseCaptureStream stream_;
};

// Cameras are watched through their device nodes, microphones through the sound server when
// there is one.
class LinuxDeviceWatch final : public DeviceWatch {
 public:
  explicit LinuxDeviceWatch(const std::function<void()>& onChange) : cameras_(onChange) {
    try {
      microphones_ = std::make_unique<platform::PulseDeviceWatch>(onChange);
    } catch (const platform::Error&) {
      // No sound server: no microphones to watch.
    }
  }

 private:
  platform::V4l2DeviceWatch cameras_;
  std::unique_ptr<platform::PulseDeviceWatch> microphones_;
};

class LinuxCaptureSystem final : public CaptureSystem {
 public:
  std::vector<CaptureDevice> videoDevices() const override {
    std::vector<CaptureDevice> cameras;
    for (const auto& device : platform::V4l2Devices::list()) cameras.push_back(cameraDevice(device));
    return cameras;
  }
  std::vector<CaptureDevice> audioDevices() const override {
    std::vector<CaptureDevice> mics;
    if (auto snapshot = soundSources()) {
      for (const auto& source : snapshot->sources) mics.push_back(audioDevice(source));
    }
    return mics;
  }
  std::optional<std::string> systemPreferredCameraID() const override { return std::nullopt; }
  std::optional<std::string> defaultAudioDeviceID() const override {
    auto snapshot = soundSources();
    if (!snapshot || snapshot->defaultSourceName.empty()) return std::nullopt;
    return snapshot->defaultSourceName;
  }
  // There is no permission prompt: a camera is off limits when its device node refuses us.
  bool accessAllowed(MediaType type) const override {
    if (type == MediaType::Audio) return true;
    auto cameras = platform::V4l2Devices::list();
    return cameras.empty() ||
           std::any_of(cameras.begin(), cameras.end(), [](const auto& camera) { return !camera.accessDenied; });
  }
  std::optional<DeviceLatency> audioLatency(const std::string& uniqueID) const override {
    auto snapshot = soundSources();
    const platform::PulseSource* source = snapshot ? snapshot->find(uniqueID) : nullptr;
    if (!source || source->sampleRate <= 0) return std::nullopt;
    return DeviceLatency{roundToTenth(source->latencySeconds * 1000), static_cast<double>(source->sampleRate)};
  }
  std::unique_ptr<CaptureInput> startCamera(const CaptureDevice& device, SerialQueue& queue, BufferHandler onFrame,
                                            ErrorHandler onError) override {
    for (const auto& camera : platform::V4l2Devices::list()) {
      if (camera.id == device.uniqueID)
        return std::make_unique<CameraInput>(camera.path, queue, std::move(onFrame), std::move(onError));
    }
    throw platform::Error(platform::V4L2Code::noDevice, "The camera " + device.localizedName + " is gone");
  }
  std::unique_ptr<CaptureInput> startMicrophone(const CaptureDevice& device, const platform::AudioFormat& format,
                                                SerialQueue& queue, BufferHandler onBuffer,
                                                ErrorHandler onError) override {
    return std::make_unique<MicrophoneInput>(device.uniqueID, format, queue, std::move(onBuffer), std::move(onError));
  }
  std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) override {
    return std::make_unique<LinuxDeviceWatch>(onChange);
  }
};

}  // namespace

CaptureSystem& CaptureSystem::shared() { return *sharedPointer(); }

std::shared_ptr<CaptureSystem> CaptureSystem::sharedPointer() {
  static const std::shared_ptr<CaptureSystem> system = []() -> std::shared_ptr<CaptureSystem> {
    if (auto movie = MovieCaptureSystem::fromEnvironment()) return std::make_shared<MovieCaptureSystem>(*movie);
    return std::make_shared<LinuxCaptureSystem>();
  }();
  return system;
}

CaptureDeviceList& CaptureDeviceList::shared() {
  platform::requireThreading(platform::MainLoop::current() != nullptr, "CaptureDeviceList::shared without a main loop");
  static CaptureDeviceList list(CaptureSystem::sharedPointer(), *platform::MainLoop::current());
  return list;
}

}  // namespace recorder
