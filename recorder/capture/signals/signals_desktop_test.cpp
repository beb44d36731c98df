// The signals recorder on a real desktop (tests/support/session.sh --wm --atspi): the front
// application and its tree come from EWMH and AT-SPI, read from a Swing window; the input events
// are posted by the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/capture/input/fake_input.h"
#include "platform/capture/x11/windows.h"
#include "recorder/capture/signals/signals_recorder.h"
#include "tests/support/desktop_fixtures.h"
#include "tests/support/media_fixtures.h"

namespace recorder {
namespace {

using nlohmann::json;
using testing_support::waitUntil;

class SignalsDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tests/support/session.sh --wm --atspi";
    if (!platform::Accessibility::shared().isProcessTrusted()) GTEST_SKIP() << "the accessibility bus is not reachable";
    path_ = testing_support::scratchFolder() / "signals.json";
  }
  void TearDown() override {
    if (javaPid_ > 0) ::kill(javaPid_, SIGTERM);
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::optional<json> first(const std::string& kind) const {
    for (const auto& line : lines())
      if (line["kind"] == kind) return line;
    return std::nullopt;
  }

  std::filesystem::path path_;
  int javaPid_ = 0;
};

TEST_F(SignalsDesktopTest, RecordsTheFrontWindowItsSecureFocusAndTheClickedButton) {
  javaPid_ = testing_support::startAccessibleWindow();
  ASSERT_GT(javaPid_, 0) << "java is needed";
  ASSERT_TRUE(waitUntil(
      [&] {
        auto front = platform::Workspace::shared().frontmostApplication();
        auto app = platform::Accessibility::shared().application(javaPid_);
        return front && front->processIdentifier == javaPid_ && app;
      },
      20))
      << "the Swing window never came to the front with its tree";

  auto events = std::make_shared<platform::FakeInputMonitor>();
  auto env = SignalsRecorder::Environment::desktop();
  env.events = events;
  auto writer = std::make_shared<SignalWriter>(path_);
  auto signals = std::make_shared<SignalsRecorder>(
      writer, CaptureGeometry{1, 1.0, {0, 0, 1280, 720}, {0, 0, 1280, 720}}, nullptr, env);
  const auto& clock = platform::MonotonicClock::shared();
  signals->start(clock.now());
  ASSERT_TRUE(waitUntil([&] { return first("focus").has_value(); }, 10)) << "no focus was recorded";

  // Keys in the focused password field are not counted.
  platform::InputEvent key;
  key.kind = platform::InputEvent::Kind::KeyDown;
  key.hostTimeNs = clock.nowNanoseconds();
  events->post(key);

  std::optional<platform::Rect> bounds;
  for (const auto& w : platform::WindowList::current(true))
    if (w.title == "Signals Test") bounds = w.bounds;
  ASSERT_TRUE(bounds);
  platform::InputEvent click;
  click.kind = platform::InputEvent::Kind::ButtonDown;
  click.button = platform::MouseButton::Left;
  click.location = {bounds->x + bounds->width / 2, bounds->y + bounds->height / 2};
  click.hostTimeNs = clock.nowNanoseconds();
  events->post(click);
  ASSERT_TRUE(waitUntil([&] { return first("click").has_value(); }, 10)) << "no click was recorded";
  // The front window is read by the recorder's poll, which a busy machine may run late.
  ASSERT_TRUE(waitUntil([&] { return first("window").has_value(); }, 20)) << "no window was recorded";
  signals->stopAndWait();

  auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0]["kind"], "app");
  EXPECT_EQ(all[0]["tMs"], 0.0);
  EXPECT_EQ(first("window").value_or(json())["title"], "Signals Test");
  auto focus = first("focus").value();
  EXPECT_EQ(focus["role"], "AXTextField");
  EXPECT_EQ(focus["label"], "Password");
  EXPECT_EQ(focus["bundleId"], all[0]["bundleId"]);
  auto clicked = first("click").value();
  EXPECT_EQ(clicked["role"], "AXButton");
  EXPECT_EQ(clicked["label"], "Save");
  EXPECT_FALSE(first("typing"));
  for (const auto& line : all) EXPECT_EQ(line.dump().find("hunter2"), std::string::npos) << line.dump();
}

}  // namespace
}  // namespace recorder
