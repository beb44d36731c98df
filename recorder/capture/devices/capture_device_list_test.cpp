#include "recorder/capture/devices/capture_device_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/capture/devices/capture_test_support.h"
#include "recorder/capture/devices/system_queries.h"
#include "tests/support/wait.h"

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
  auto devices = std::make_shared<testing::FakeCaptureSystem>();
  testing::FakeCaptureSystem& system = *devices;
  system.cameras = {named("usb", kExternalDevice)};
  system.defaultMicrophone = "mic";
  system.microphones = {named("mic", kMicrophoneDevice)};
  std::vector<std::vector<CaptureDevice>> seen;
  auto list = std::make_unique<CaptureDeviceList>(devices, loop);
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

  // The list goes while the system is still answering its question: it goes at once (the main
  // loop does not wait for the device servers), and neither the late answer nor a notification
  // after it does anything.
  auto gate = std::make_shared<testing_support::Gate>();
  system.whileListing = [gate] { gate->pass(); };
  list->refresh();
  ASSERT_TRUE(gate->waitForArrival());
  EXPECT_TRUE(testing_support::returnsWhileHeld([&] { list.reset(); }, [&] { gate->open(); }));
  systemQueryQueue().sync([] {});
  system.notifyDevicesChanged();
  loop.runUntilIdle();
}

}  // namespace
}  // namespace recorder
