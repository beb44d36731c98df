// The global hotkey on a real X display: registration, presses, and a combination another
// client holds.
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/process/system_log.h"
#include "platform/ui/key_grab.h"
#include "recorder/app/shell/global_hotkey.h"

namespace recorder {
namespace {

using platform::ui::KeyGrab;

bool press(const char* keys) { return std::system((std::string("xdotool key ") + keys).c_str()) == 0; }

TEST(GlobalHotkeyTest, PressesReachTheirOwnActionAndATakenKeyIsReported) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  std::vector<std::string> errors;
  platform::SystemLog::setSink([&](platform::SystemLog::Level level, std::string_view, std::string_view message) {
    if (level == platform::SystemLog::Level::Error) errors.emplace_back(message);
  });
  platform::MainLoop loop;
  int first = 0, second = 0, other = 0;
  auto a = std::make_unique<GlobalHotkey>(
      'n', KeyGrab::Alt | KeyGrab::Shift, [&] { ++first; }, loop);
  auto b = std::make_unique<GlobalHotkey>(
      'n', KeyGrab::Alt | KeyGrab::Shift, [&] { ++second; }, loop);
  auto c = std::make_unique<GlobalHotkey>(
      'm', KeyGrab::Control | KeyGrab::Shift, [&] { ++other; }, loop);
  EXPECT_EQ(b->id(), a->id() + 1);
  EXPECT_EQ(c->id(), b->id() + 1);
  EXPECT_TRUE(a->registered());
  EXPECT_FALSE(b->registered());  // another client (connection) holds it
  EXPECT_TRUE(c->registered());
  EXPECT_THAT(errors, testing::ElementsAre("Hotkey registration failed (10) — another app may own it"));

  ASSERT_TRUE(press("alt+shift+n"));
  ASSERT_TRUE(loop.runUntil([&] { return first == 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(press("ctrl+shift+m"));
  ASSERT_TRUE(loop.runUntil([&] { return other == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  // Released: the key is free again for someone else.
  a.reset();
  GlobalHotkey d(
      'n', KeyGrab::Alt | KeyGrab::Shift, [] {}, loop);
  EXPECT_TRUE(d.registered());
  platform::SystemLog::setSink({});
}

}  // namespace
}  // namespace recorder
