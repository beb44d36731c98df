#include "recorder/ui/setup/permissions/linux_permissions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/core/concurrency/main_loop.h"
#include "platform/capture/v4l2/v4l2_devices.h"
#include "recorder/capture/screen/screen_access.h"

namespace recorder {
namespace {

// Runs under a private display and sound server, without any camera.
TEST(LinuxPermissionsTest, AnswersAreWhatTheSystemShows) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER"))
    GTEST_SKIP() << "needs the private display and sound server";
  platform::MainLoop loop;
  ScreenAccess screen({.backend = ScreenCaptureBackend::system()});
  LinuxPermissions permissions(loop, screen);
  EXPECT_TRUE(permissions.screenPreflight());
  EXPECT_EQ(permissions.authorization(MediaType::audio), Authorization::authorized);
  // No video node: the camera is absent (the setup says so), and nothing is claimed.
  if (platform::V4l2Devices::list().empty()) {
    EXPECT_EQ(permissions.authorization(MediaType::video), Authorization::absent);
  }

  // A sound server that goes away is seen by the next check and reported as a change.
  const std::string server = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/orvanta-no-server", 1);
  int changes = 0;
  permissions.onChange = [&] { ++changes; };
  bool answered = false;
  permissions.requestAccess(MediaType::audio, [&] { answered = true; });
  ASSERT_TRUE(loop.runUntil([&] { return answered; }, std::chrono::seconds(20)));
  EXPECT_EQ(permissions.authorization(MediaType::audio), Authorization::notDetermined);
  EXPECT_EQ(changes, 1);
  setenv("PULSE_SERVER", server.c_str(), 1);
}

TEST(LinuxPermissionsTest, MicrophoneWithoutAServerIsNotClaimed) {
  const char* server = std::getenv("PULSE_SERVER");
  const std::optional<std::string> saved = server ? std::optional<std::string>(server) : std::nullopt;
  setenv("PULSE_SERVER", "unix:/nonexistent/orvanta-no-server", 1);
  EXPECT_EQ(LinuxPermissions::microphoneNow(), Authorization::notDetermined);
  if (saved) setenv("PULSE_SERVER", saved->c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace recorder
