#include "recorder/capture/devices/capture_device.h"

#include <gtest/gtest.h>

namespace recorder {
namespace {

int32_t code(const char (&text)[5]) { return static_cast<int32_t>(transportCode(text)); }

TEST(CaptureDeviceTest, TransportNames) {
  struct Case {
    int32_t code;
    const char* word;
  };
  const Case cases[] = {
      {code("bltn"), "built-in"},
      {code("usb "), "usb"},
      {code("blue"), "bluetooth"},
      {code("blea"), "bluetooth"},
      {code("aggr"), "aggregate"},
      {code("virt"), "virtual"},
      {code("thun"), "thunderbolt"},
      {code("airp"), "airplay"},
      {code("hdmi"), "hdmi"},
      {code("pci "), "pci"},
      {code("cont"), "continuity"},
      {code("ccam"), "continuity"},
      {code("abcd"), "abcd"},
      {code("\txy "), "xy"},
      {code("    "), "unknown"},
      {code("BLTN"), "BLTN"},
      {0, "unknown"},
      {static_cast<int32_t>(0x80616263u), "-2141101469"},  // a byte above 127: the decimal code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(transportName(c.code), c.word);
  }
}

CaptureDevice camera(const std::string& id, const std::string& name, const char* type, bool suspended = false) {
  CaptureDevice device;
  device.uniqueID = id;
  device.localizedName = name;
  device.deviceType = type;
  device.isSuspended = suspended;
  return device;
}

TEST(CaptureDeviceTest, DefaultCameraRules) {
  struct Case {
    const char* label;
    std::vector<CaptureDevice> cameras;
    std::optional<std::string> preferred;
    std::optional<std::string> expected;
  };
  const auto builtIn = camera("b", "FaceTime HD Camera", kBuiltInWideAngleCamera);
  const auto lidClosed = camera("b", "FaceTime HD Camera", kBuiltInWideAngleCamera, true);
  const auto external = camera("e", "USB Camera", kExternalDevice);
  const auto phone = camera("p", "Phone Camera", kContinuityCamera);
  const Case cases[] = {
      {"built-in first", {external, phone, builtIn}, "p", "b"},
      {"lid closed: the preferred camera", {lidClosed, external, phone}, "p", "p"},
      {"lid closed, preferred unusable: first usable", {lidClosed, external, phone}, "b", "e"},
      {"lid closed, no preference", {lidClosed, phone, external}, std::nullopt, "p"},
      {"virtual in any case is skipped", {camera("v", "OBS ViRtUaL Camera", kExternalDevice), external}, "v", "e"},
      {"only suspended or virtual",
       {lidClosed, camera("v", "Virtual cam", kExternalDevice)},
       std::nullopt,
       std::nullopt},
      {"no cameras", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto chosen = defaultCamera(c.cameras, c.preferred);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->uniqueID) : std::nullopt, c.expected);
  }
}

TEST(CaptureDeviceTest, DescribeAndRounding) {
  CaptureDevice device{"id", "USB Camera", "uvcvideo", "Acme", kExternalDevice, code("usb "), false};
  SyncManifest::Capture::Device expected;
  expected.name = "USB Camera";
  expected.model = "uvcvideo";
  expected.manufacturer = "Acme";
  expected.type = kExternalDevice;
  expected.transport = "usb";
  EXPECT_EQ(describe(device), expected);

  const std::pair<double, double> rounding[] = {{12.25, 12.3}, {-12.25, -12.3}, {31.04, 31.0}, {0.05, 0.1}};
  for (auto [value, rounded] : rounding) EXPECT_DOUBLE_EQ(roundToTenth(value), rounded) << value;
}

}  // namespace
}  // namespace recorder
