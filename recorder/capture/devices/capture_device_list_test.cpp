#include "recorder/capture/devices/capture_device_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/capture/devices/capture_test_support.h"

namespace recorder {
namespace {

CaptureDevice named(const std::string& id, const char* type) {
  CaptureDevice device;
  device.uniqueID = id;
  device.localizedName = id;
  device.deviceType = type;
  return device;
}

TEST(CaptureDeviceListTest, FollowsDevicesAsTheyComeAndGo) {
  platform::MainLoop loop;
  testing::FakeCaptureSystem system;
  system.cameras = {named("usb", kExternalDevice)};
  system.defaultMicrophone = "mic";
  system.microphones = {named("mic", kMicrophoneDevice)};
  std::vector<std::vector<CaptureDevice>> seen;
  auto list = std::make_unique<CaptureDeviceList>(system, loop);
  // The system is asked off the loop; the answers arrive on it.
  ASSERT_TRUE(loop.runUntil([&] { return list->defaultCameraID.get() == "usb"; }, std::chrono::seconds(10)));
  EXPECT_EQ(list->defaultMicrophoneID.get(), "mic");
  auto subscription = list->cameras.subscribe(loop, [&](const auto& cameras) { seen.push_back(cameras); });

  // A built-in camera is plugged in; the notification arrives on another thread.
  system.cameras.push_back(named("builtin", kBuiltInWideAngleCamera));
  std::thread([&] { system.notifyDevicesChanged(); }).join();
  ASSERT_TRUE(loop.runUntil([&] { return list->defaultCameraID.get() == "builtin"; }, std::chrono::seconds(5)));
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back().size(), 2u);

  // A notification after the list is gone does nothing.
  list.reset();
  system.notifyDevicesChanged();
  loop.runUntilIdle();
}

}  // namespace
}  // namespace recorder
