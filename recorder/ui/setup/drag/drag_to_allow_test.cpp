#include "recorder/ui/setup/drag/drag_to_allow.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

using namespace std::chrono_literals;

struct FakeDesktop : DragToAllow::Desktop {
  std::vector<std::string> owners;
  std::optional<std::string> front;
  std::vector<DragToAllow::SettingsWindow> windows;
  std::optional<platform::Rect> visible = platform::Rect{0, 0, 1920, 1080};
  bool granted = false;
  bool probePasses = false;
  int panesOpened = 0;
  int probes = 0;
  bool ownWindowsVisible = true;
  int restored = 0;

  std::vector<std::string> onScreenWindowOwners() override { return owners; }
  std::optional<std::string> frontmostBundleIdentifier() override { return front; }
  std::vector<DragToAllow::SettingsWindow> settingsWindows() override { return windows; }
  std::optional<platform::Rect> mainVisibleFrame() override { return visible; }
  void openPane() override { ++panesOpened; }
  bool preflight() override { return granted; }
  void probe(std::function<void(bool)> done) override {
    ++probes;
    done(probePasses);
  }
  bool hideWindows() override {
    if (!ownWindowsVisible) return false;
    ownWindowsVisible = false;
    return true;
  }
  void restoreWindows() override {
    ownWindowsVisible = true;
    ++restored;
  }
  void openSettings(platform::Rect frame) {
    front = "gnome-control-center";
    windows = {{frame, true}};
  }
};

struct FakeCard : DragToAllow::Card {
  int shows = 0;
  bool up = false;
  platform::Point at;
  std::function<void()> onDropped, onClose;
  void show(platform::Point origin, std::function<void()> dropped, std::function<void()> close) override {
    ++shows;
    up = true;
    at = origin;
    onDropped = std::move(dropped);
    onClose = std::move(close);
  }
  platform::Point origin() const override { return at; }
  void move(platform::Point origin) override { at = origin; }
  void close() override { up = false; }
};

class DragToAllowTest : public ::testing::Test {
 protected:
  platform::ManualClock clock{1'000'000'000};
  platform::MainLoop loop{clock};
  FakeDesktop desktop;
  FakeCard* card = nullptr;
  DragToAllow helper{loop, clock, desktop, [this] {
                       auto made = std::make_unique<FakeCard>();
                       card = made.get();
                       return made;
                     }};
  std::vector<bool> results;
  std::function<void(bool)> onDone() {
    return [this](bool r) { results.push_back(r); };
  }
  // Advances virtual time by `ms` in 10 ms steps, running what falls due.
  void advance(int64_t ms) {
    for (int64_t i = 0; i < ms; i += 10) {
      clock.advanceMilliseconds(10);
      loop.runUntilIdle();
    }
  }
  bool shown() const { return card && card->up; }
};

TEST_F(DragToAllowTest, WithoutAnAlertThePaneOpensAtOnceAndTheCardFollows) {
  helper.openScreenRecording(false, onDone());
  EXPECT_EQ(desktop.panesOpened, 1);
  advance(790);
  EXPECT_FALSE(shown());
  advance(20);
  EXPECT_TRUE(shown());
  EXPECT_FALSE(desktop.ownWindowsVisible);
}

TEST_F(DragToAllowTest, NoAlertWithinAMomentOpensThePaneItself) {
  helper.openScreenRecording(true, onDone());
  advance(1200);
  EXPECT_EQ(desktop.panesOpened, 0);
  advance(200);  // the tick after 1.2 s
  EXPECT_EQ(desktop.panesOpened, 1);
  advance(790);
  EXPECT_FALSE(shown());
  advance(20);
  EXPECT_TRUE(shown());
}

TEST_F(DragToAllowTest, SettingsAlreadyInFrontGetsTheCardSoon) {
  desktop.openSettings({100, 100, 800, 600});
  helper.openScreenRecording(true, onDone());
  advance(200);  // first tick
  advance(390);
  EXPECT_FALSE(shown());
  advance(20);
  ASSERT_TRUE(shown());
  EXPECT_EQ(desktop.panesOpened, 0);
  // Centred on the window, its bottom 18 pt above the window's bottom.
  EXPECT_EQ(card->at.x, 100 + 400 - 220);
  EXPECT_EQ(card->at.y, 700 - 18 - 132);
}

TEST_F(DragToAllowTest, AnAlertThatClosesWithoutSettingsGivesUp) {
  desktop.owners = {"tccd"};
  helper.openScreenRecording(true, onDone());
  advance(2000);
  desktop.owners.clear();  // gone …
  advance(2000);
  desktop.owners = {"TCCAlert"};  // … and back: the gone-time starts again
  advance(400);
  desktop.owners.clear();
  advance(2400);
  EXPECT_TRUE(results.empty());
  advance(400);
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(desktop.panesOpened, 0);
}

TEST_F(DragToAllowTest, AnAlertThatStaysGivesUpAfterThreeMinutes) {
  desktop.owners = {"UserNotificationCenter"};
  helper.openScreenRecording(true, onDone());
  advance(179'800);
  EXPECT_TRUE(results.empty());
  advance(600);
  EXPECT_EQ(results, std::vector<bool>{false});
}

TEST_F(DragToAllowTest, DropReportsOnceAfterAMoment) {
  desktop.openSettings({0, 0, 1000, 800});
  helper.openScreenRecording(false, onDone());
  advance(810);
  ASSERT_TRUE(shown());
  card->onDropped();
  advance(300);
  EXPECT_TRUE(results.empty());
  desktop.granted = true;  // a grant during the pause ends the card at once
  advance(300);
  EXPECT_EQ(results, std::vector<bool>{true});
  advance(1000);
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_FALSE(shown());
  EXPECT_TRUE(desktop.ownWindowsVisible);
}

TEST_F(DragToAllowTest, AnUnchangedGrantDoesNotEndTheCardButAProbeDoes) {
  desktop.granted = true;
  desktop.openSettings({0, 0, 1000, 800});
  helper.openScreenRecording(false, onDone());
  advance(2000);
  EXPECT_TRUE(results.empty());
  EXPECT_GT(desktop.probes, 0);
  desktop.probePasses = true;
  advance(500);
  EXPECT_EQ(results, std::vector<bool>{true});
}

TEST_F(DragToAllowTest, TheCardFollowsTheSettingsWindowAndEndsWhenItGoes) {
  desktop.openSettings({0, 0, 1000, 800});
  helper.openScreenRecording(false, onDone());
  advance(810);
  desktop.windows = {{{200, 50, 1000, 800}, true}};
  advance(500);
  EXPECT_EQ(card->at.x, 200 + 500 - 220);
  desktop.windows.clear();
  advance(500);
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(desktop.restored, 1);
}

TEST_F(DragToAllowTest, SettingsNeverFoundGivesUpAfterFiveSeconds) {
  helper.openScreenRecording(false, onDone());
  advance(810);
  ASSERT_TRUE(shown());
  EXPECT_EQ(card->at.x, 960 - 220);  // the fallback place
  EXPECT_EQ(card->at.y, 1080 - 120 - 132);
  advance(4900);
  EXPECT_TRUE(results.empty());
  advance(600);
  EXPECT_EQ(results, std::vector<bool>{false});
}

TEST_F(DragToAllowTest, CloseButtonReportsFalseOnce) {
  desktop.openSettings({0, 0, 1000, 800});
  helper.openScreenRecording(false, onDone());
  advance(810);
  card->onClose();
  card->onClose();
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(desktop.ownWindowsVisible);
  // A later request reuses the card's panel.
  helper.openScreenRecording(false, onDone());
  advance(810);
  EXPECT_EQ(card->shows, 2);
}

TEST_F(DragToAllowTest, DocksOnlyToLargeOrdinaryWindowsTheLargestFirst) {
  using W = DragToAllow::SettingsWindow;
  EXPECT_FALSE(
      DragToAllow::dockOrigin({W{{0, 0, 300, 900}, true}, W{{0, 0, 900, 300}, true}, W{{0, 0, 900, 900}, false}}));
  const auto origin = DragToAllow::dockOrigin({W{{0, 0, 400, 400}, true}, W{{1000, 0, 600, 500}, true},
                                               W{{2000, 0, 500, 600}, true}, W{{10.25, 0, 401, 401}, true}});
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->x, 1000 + 300 - 220);  // equal areas: the first in the list
  EXPECT_EQ(DragToAllow::fallbackOrigin(std::nullopt).x, -220);
}

}  // namespace
}  // namespace recorder
