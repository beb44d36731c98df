// The AT-SPI and EWMH back-ends against a real desktop: a private X server with openbox and the
// accessibility bus (tests/support/session.sh --wm --atspi), and a Swing window exposed through
// the Java ATK bridge.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/x11/windows.h"
#include "platform/desktop/accessibility.h"
#include "platform/desktop/open_url.h"
#include "platform/desktop/workspace.h"
#include "tests/support/desktop_fixtures.h"
#include "tests/support/desktop_folders.h"
#include "tests/support/temp_dir.h"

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
    waitUntil(
        [&] {
          app = Accessibility::shared().application(javaPid_);
          return text(child(app, "AXFocusedWindow"), "AXTitle") == "Signals Test" &&
                 text(child(app, "AXFocusedUIElement"), "AXTitle") == "Password";
        },
        20);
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
  ASSERT_TRUE(waitUntil(
      [&] {
        auto front = Workspace::shared().frontmostApplication();
        return front && front->processIdentifier == javaPid_;
      },
      10));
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

// Each test has XDG folders of its own; `open` waits for an opener's answer.
class OpenURLTest : public ::testing::Test {
 protected:
  void registerApplication(const std::string& mimeType, const std::string& desktopFile, const std::string& exec) {
    desktop.registerApplication(mimeType, desktopFile, exec);
  }
  static std::optional<std::string> await(std::function<void(std::function<void(std::optional<std::string>)>)> open) {
    std::promise<std::optional<std::string>> answer;
    open([&](std::optional<std::string> failure) { answer.set_value(failure); });
    return answer.get_future().get();
  }

  testing_support::DesktopFolders desktop;
  const testing_support::TempDir& home = desktop.home;
};

// A scheme opens only when the desktop names an application for it: without one nothing starts
// (xdg-open would try every browser) and the reason comes back; with one, xdg-mime's answer is the
// application's desktop file.
TEST_F(OpenURLTest, OnlyARegisteredSchemeIsOpened) {
  EXPECT_EQ(schemeHandler("orvanta-test"), std::nullopt);
  EXPECT_EQ(await([](auto done) { openRegisteredURL("orvanta-test://take/Take_1", done); }),
            "no application handles x-scheme-handler/orvanta-test");
  EXPECT_EQ(schemeHandler("bad scheme; rm"), std::nullopt);

  registerApplication("x-scheme-handler/orvanta-test", "orvanta-editor.desktop", "true %u");
  EXPECT_EQ(schemeHandler("orvanta-test"), "orvanta-editor.desktop");
}

// A folder opens in the file manager the desktop names for folders, and only there: without one
// the caller learns that none is set up.
TEST_F(OpenURLTest, AFolderOpensInTheFileManager) {
  const auto folder = home.path() / "Recordings";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(await([&](auto done) { openFolder(folder.string(), done); }), "no application handles inode/directory");

  const auto opened = home.path() / "opened.txt", files = home.path() / "files";
  std::ofstream(files) << "#!/bin/sh\necho \"$1\" >" << opened.string() << "\n";
  std::filesystem::permissions(files, std::filesystem::perms::owner_all);
  registerApplication("inode/directory", "files.desktop", files.string() + " %f");
  EXPECT_EQ(defaultHandler("inode/directory"), "files.desktop");
  EXPECT_EQ(await([&](auto done) { openFolder(folder.string(), done); }), std::nullopt);
  std::string line;
  std::getline(std::ifstream(opened), line);
  EXPECT_EQ(line, folder.string());
}

}  // namespace
}  // namespace platform
