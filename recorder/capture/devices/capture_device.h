// What the recorder knows about camera and microphone devices apart from capturing from them:
// the device record, the device lists, the default camera rule, the transport word of a
// four-character transport code, and the description of a device for the capture report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/base/foundation/sync_manifest.h"

namespace recorder {

// Device type identifiers, spelled as the editor and the manifest know them.
inline constexpr const char* kBuiltInWideAngleCamera = "AVCaptureDeviceTypeBuiltInWideAngleCamera";
inline constexpr const char* kExternalDevice = "AVCaptureDeviceTypeExternal";
inline constexpr const char* kContinuityCamera = "AVCaptureDeviceTypeContinuityCamera";
inline constexpr const char* kMicrophoneDevice = "AVCaptureDeviceTypeMicrophone";

// Four-character transport codes, most significant byte first.
constexpr uint32_t transportCode(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
         uint32_t(uint8_t(text[3]));
}

// One camera or microphone as discovery reports it. `uniqueID` stays the same across restarts
// and is what the settings store.
struct CaptureDevice {
  std::string uniqueID;
  std::string localizedName;
  std::string modelID;
  std::string manufacturer;
  std::string deviceType;  // one of the identifiers above
  int32_t transportType = 0;
  bool isSuspended = false;
  friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

// The camera used when none is asked for: the first usable built-in wide-angle camera, else the
// system-preferred camera when usable, else the first usable one. Suspended cameras and those
// whose name contains "virtual" (any case) are not usable.
std::optional<CaptureDevice> defaultCamera(const std::vector<CaptureDevice>& cameras,
                                           const std::optional<std::string>& systemPreferredID);

// The transport word for a four-character transport code ("built-in", "usb", …).
std::string transportName(int32_t code);

// x rounded to one decimal, halves away from zero.
double roundToTenth(double x);

// The device as the capture report names it; the size, rate and latency fields stay absent.
SyncManifest::Capture::Device describe(const CaptureDevice& device);

}  // namespace recorder
