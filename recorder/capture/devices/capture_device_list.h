// CaptureDeviceList: the one observable list of cameras and microphones with the default ids,
// which the device pickers show. It refreshes itself whenever a camera or microphone is connected
// or disconnected; views may ask for a refresh too. The system is asked off the main loop (on the
// system-query queue) and the answers are published on the main loop.
//
//   auto& devices = recorder::CaptureDeviceList::shared();
//   auto sub = devices.cameras.subscribe(mainLoop, [](const auto& cameras) { ... });
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/observable.h"
#include "recorder/capture/devices/capture_device.h"
#include "recorder/capture/devices/capture_system.h"

namespace recorder {

// Threading: made, refreshed and destroyed on the main loop; device notifications and answers hop
// there. A question still being answered when the list goes holds the system and publishes nothing.
class CaptureDeviceList {
 public:
  // The process's list of this computer's devices on the current main loop, made on first use (in
  // orv_capture_linux).
  static CaptureDeviceList& shared();

  CaptureDeviceList(std::shared_ptr<CaptureSystem> system, platform::Executor& mainLoop);
  ~CaptureDeviceList();
  CaptureDeviceList(const CaptureDeviceList&) = delete;
  CaptureDeviceList& operator=(const CaptureDeviceList&) = delete;

  platform::Observable<std::vector<CaptureDevice>> cameras;
  platform::Observable<std::vector<CaptureDevice>> microphones;
  platform::Observable<std::optional<std::string>> defaultCameraID;
  platform::Observable<std::optional<std::string>> defaultMicrophoneID;

  // Re-reads all four values, off the main loop; each is published whether or not it changed.
  void refresh();

 private:
  struct Answers {
    std::vector<CaptureDevice> cameras, microphones;
    std::optional<std::string> defaultCameraID, defaultMicrophoneID;
  };
  void publish(const Answers& answers);

  std::shared_ptr<CaptureSystem> system_;
  std::unique_ptr<DeviceWatch> observers_;
  platform::Lifetime life_;  // on the main loop; last, so it ends first
};

}  // namespace recorder
