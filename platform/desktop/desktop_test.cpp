// The AT-SPI and EWMH back-ends against a real desktop: a private X server with openbox and the
// accessibility bus (tests/support/session.sh --wm --atspi), and a Swing window exposed through
// the Java ATK bridge.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "platform/capture/x11/windows.h"
#include "platform/desktop/accessibility.h"
#include "platform/desktop/workspace.h"
#include "tests/support/desktop_fixtures.h"

namespace platform {
namespace {

using testing_support::waitUntil;

std::optional<std::string> text(const AccessibilityElementRef& element, const char* name) {
  auto value = element ? element->attribute(name) : std::nullopt;
  auto* found = value ? std::get_if<std::string>(&*value) : nullptr;
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

AccessibilityElementRef child(const AccessibilityElementRef& element, const char* name) {
  auto value = element ? element->attribute(name) : std::nullopt;
  auto* found = value ? std::get_if<AccessibilityElementRef>(&*value) : nullptr;
  return found ? *found : nullptr;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tests/support/session.sh --wm --atspi";
    if (!Accessibility::shared().isProcessTrusted()) GTEST_SKIP() << "the accessibility bus is not reachable";
  }
  void TearDown() override {
    if (javaPid_ > 0) ::kill(javaPid_, SIGTERM);
  }

  // Starts the Swing window and waits until its tree answers (the set-up script installs Java).
  AccessibilityElementRef startAccessibleWindow() {
    javaPid_ = testing_support::startAccessibleWindow();
    if (javaPid_ <= 0) return nullptr;
    AccessibilityElementRef app;
    waitUntil([&] {
      app = Accessibility::shared().application(javaPid_);
      return text(child(app, "AXFocusedWindow"), "AXTitle") == "Signals Test" &&
             text(child(app, "AXFocusedUIElement"), "AXTitle") == "Password";
    }, 20);
    return app;
  }

  int javaPid_ = 0;
};

TEST_F(DesktopTest, TrustFollowsTheAccessibilitySwitch) {
  auto& accessibility = Accessibility::shared();
  ASSERT_TRUE(accessibility.isEnabled());
  accessibility.setEnabled(false);
  EXPECT_FALSE(accessibility.isEnabled());
  EXPECT_FALSE(accessibility.isProcessTrusted());
  accessibility.setEnabled(true);
  EXPECT_TRUE(accessibility.isProcessTrusted());
  EXPECT_EQ(accessibility.application(999999), nullptr);
}

TEST_F(DesktopTest, ReadsAnApplicationsTreeUnderItsAttributeNames) {
  auto app = startAccessibleWindow();
  ASSERT_TRUE(app) << "the Swing window never showed its tree";

  // The front application is the Java window's process.
  ASSERT_TRUE(waitUntil([&] {
    auto front = Workspace::shared().frontmostApplication();
    return front && front->processIdentifier == javaPid_;
  }, 10));
  auto front = Workspace::shared().frontmostApplication();
  ASSERT_TRUE(front->bundleIdentifier);
  EXPECT_EQ(*front->bundleIdentifier, [&] {
    std::string id = *front->localizedName;
    for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
  }());

  auto window = child(app, "AXFocusedWindow");
  EXPECT_EQ(text(window, "AXRole"), "AXWindow");
  EXPECT_EQ(text(window, "AXSubrole"), "AXStandardWindow");
  auto windows = app->attribute("AXWindows");
  ASSERT_TRUE(windows && std::holds_alternative<std::vector<AccessibilityElementRef>>(*windows));
  ASSERT_EQ(std::get<std::vector<AccessibilityElementRef>>(*windows).size(), 1u);
  EXPECT_TRUE(std::get<std::vector<AccessibilityElementRef>>(*windows)[0]->isEqual(*window));
  EXPECT_EQ(std::get<std::vector<AccessibilityElementRef>>(*windows)[0]->hash(), window->hash());

  auto focused = child(app, "AXFocusedUIElement");
  EXPECT_EQ(text(focused, "AXRole"), "AXTextField");
  EXPECT_EQ(text(focused, "AXSubrole"), "AXSecureTextField");
  auto focusedFlag = focused->attribute("AXFocused");
  ASSERT_TRUE(focusedFlag);
  EXPECT_EQ(std::get<bool>(*focusedFlag), true);

  // The button fills the middle of the window: the element under the window's centre is it, and
  // its parents lead back to the window.
  std::optional<Rect> bounds;
  for (const auto& w : WindowList::current(true))
    if (w.title == "Signals Test") bounds = w.bounds;
  ASSERT_TRUE(bounds);
  auto hit = Accessibility::shared().elementAt({bounds->x + bounds->width / 2, bounds->y + bounds->height / 2}, 0.25);
  ASSERT_TRUE(hit);
  EXPECT_EQ(text(hit, "AXRole"), "AXButton");
  EXPECT_EQ(text(hit, "AXTitle"), "Save");
  auto ancestor = hit;
  for (int i = 0; i < 10 && ancestor && !ancestor->isEqual(*window); ++i) ancestor = child(ancestor, "AXParent");
  EXPECT_TRUE(ancestor && ancestor->isEqual(*window));
}

}  // namespace
}  // namespace platform
