// CaptureReport: the camera and microphone report of a take: the devices in use and how old
// camera frames and microphone buffers were when they arrived. It becomes the `capture` object of
// the take's sync manifest; absent values are absent keys there.
#pragma once

#include <optional>
#include <string>

namespace recorder {

struct CaptureReport {
  struct Device {
    std::string name;
    std::string model;
    std::string manufacturer;
    std::string type;
    std::string transport;
    std::optional<int> width;                   // camera only
    std::optional<int> height;                  // camera only
    std::optional<double> fps;                  // camera only, one decimal
    std::optional<double> reportedLatencyMs;    // microphone only
    std::optional<double> sampleRate;           // microphone only
    friend bool operator==(const Device&, const Device&) = default;
  };
  struct Age {
    int samples = 0;
    double meanMs = 0;
    double minMs = 0;
    double maxMs = 0;
    friend bool operator==(const Age&, const Age&) = default;
  };

  std::optional<Device> camera;
  std::optional<Device> microphone;
  std::optional<Age> cameraFrameAgeMs;
  std::optional<Age> micBufferAgeMs;
  std::optional<double> cameraMinusMicAgeMs;
  friend bool operator==(const CaptureReport&, const CaptureReport&) = default;
};

// x rounded to one decimal, halves away from zero.
double roundToTenth(double x);

}  // namespace recorder
