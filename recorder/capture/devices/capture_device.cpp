#include "recorder/capture/devices/capture_device.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace recorder {

double roundToTenth(double x) { return std::round(x * 10) / 10; }

namespace {

bool containsVirtual(const std::string& name) {
  std::string lower(name.size(), '\0');
  std::transform(name.begin(), name.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("virtual") != std::string::npos;
}

}  // namespace

std::optional<CaptureDevice> defaultCamera(const std::vector<CaptureDevice>& cameras,
                                           const std::optional<std::string>& systemPreferredID) {
  std::vector<const CaptureDevice*> usable;
  for (const auto& camera : cameras) {
    if (!camera.isSuspended && !containsVirtual(camera.localizedName)) usable.push_back(&camera);
  }
  for (const auto* camera : usable) {
    if (camera->deviceType == kBuiltInWideAngleCamera) return *camera;
  }
  if (systemPreferredID) {
    for (const auto* camera : usable) {
      if (camera->uniqueID == *systemPreferredID) return *camera;
    }
  }
  if (!usable.empty()) return *usable.front();
  return std::nullopt;
}

std::string transportName(int32_t code) {
  auto value = static_cast<uint32_t>(code);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto byte = static_cast<unsigned char>((value >> shift) & 0xff);
    if (byte > 127) {
      text = std::to_string(code);
      break;
    }
    text.push_back(static_cast<char>(byte));
  }
  // Spaces and tabs pad three-letter codes; a code of 0 (unknown transport) is all NULs.
  static const std::string kPadding(" \t\0", 3);
  auto first = text.find_first_not_of(kPadding);
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(kPadding) - first + 1);
  static const std::pair<const char*, const char*> kWords[] = {
      {"bltn", "built-in"},  {"usb", "usb"},      {"blue", "bluetooth"},   {"blea", "bluetooth"},
      {"aggr", "aggregate"}, {"virt", "virtual"}, {"thun", "thunderbolt"}, {"airp", "airplay"},
      {"hdmi", "hdmi"},      {"pci", "pci"},      {"cont", "continuity"},  {"ccam", "continuity"},
  };
  for (const auto& [from, word] : kWords) {
    if (text == from) return word;
  }
  return text.empty() ? "unknown" : text;
}

SyncManifest::Capture::Device describe(const CaptureDevice& device) {
  SyncManifest::Capture::Device described;
  described.name = device.localizedName;
  described.model = device.modelID;
  described.manufacturer = device.manufacturer;
  described.type = device.deviceType;
  described.transport = transportName(device.transportType);
  return described;
}

}  // namespace recorder
