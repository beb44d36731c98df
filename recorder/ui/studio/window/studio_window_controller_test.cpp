#include "recorder/ui/studio/window/studio_window_controller.h"

#include <gtest/gtest.h>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "recorder/core/controller/testing/controller_fixture.h"

namespace recorder {
namespace {

using testing::ControllerFixture;
using Mode = RecorderController::Mode;
using Phase = RecorderController::Phase;

// A window and a desktop that only record what the studio asked of them.
struct FakeDesktop {
  struct Window final : StudioWindowController::Window {
    Window(FakeDesktop& d, StudioWindowController& o) : desktop(d), owner(o) {}
    bool visible() const override { return shown; }
    void showInFront() override {
      shown = true;
      ++desktop.fronts;
    }
    void showUnseen() override {
      shown = true;
      ++desktop.unseenShows;
    }
    void close() override {
      if (!shown) return;
      shown = false;
      ++desktop.closes;
      owner.windowWillClose();
    }
    FakeDesktop& desktop;
    StudioWindowController& owner;
    bool shown = false;
  };

  StudioWindowController::Host host() {
    StudioWindowController::Host h;
    h.makeWindow = [this](StudioWindowController& owner) {
      ++made;
      return std::make_unique<Window>(*this, owner);
    };
    h.beep = [this] { ++beeps; };
    h.setRegular = [this](bool r) {
      regular = r;
      ++policyChanges;
    };
    h.regular = [this] { return regular; };
    h.otherMainWindowVisible = [this] { return otherWindow; };
    return h;
  }

  int made = 0, fronts = 0, unseenShows = 0, closes = 0, beeps = 0, policyChanges = 0;
  bool regular = false, otherWindow = false;
};

// Enters studio mode headless, as the control API does, and rolls a studio take.
void rollStudioTake(ControllerFixture& f) {
  f.loop.runUntilIdle();
  ASSERT_TRUE(f.controller->enterStudio());
  f.loop.runUntilIdle();
  f.cameraFrame(1920, 1080);
  f.micAudio();
  ASSERT_TRUE(f.untilPhase(Phase::ready));
  f.controller->recordButton();
  ASSERT_TRUE(f.untilPhase(Phase::rolling));
}

TEST(StudioWindow, ShowsEntersStudioAndClosingLeavesIt) {
  ControllerFixture f;
  auto& c = f.make();
  FakeDesktop desktop;
  StudioWindowController studio(c, false, desktop.host(), f.analytics, &f.loop);
  f.loop.runUntilIdle();
  EXPECT_EQ(desktop.made, 0);  // no window before the first show

  ASSERT_TRUE(studio.show());
  ASSERT_TRUE(studio.show());
  f.loop.runUntilIdle();
  EXPECT_EQ(c.mode(), Mode::studio);
  EXPECT_EQ(desktop.made, 1);
  EXPECT_EQ(desktop.fronts, 2);
  EXPECT_EQ(f.analytics->count("studio_opened"), 2u);
  EXPECT_TRUE(desktop.regular);
  EXPECT_TRUE(studio.windowVisible());

  // Closing with another main window left keeps the task-bar entry; as the last one it goes.
  desktop.otherWindow = true;
  studio.window()->close();
  f.loop.runUntilIdle();
  EXPECT_EQ(c.mode(), Mode::screen);
  EXPECT_TRUE(desktop.regular);
  EXPECT_EQ(desktop.closes, 1);

  desktop.otherWindow = false;
  ASSERT_TRUE(studio.show());
  f.loop.runUntilIdle();
  studio.window()->close();
  f.loop.runUntilIdle();
  EXPECT_FALSE(desktop.regular);
  EXPECT_EQ(desktop.made, 1);  // the same window every time
  EXPECT_EQ(desktop.closes, 2);
}

TEST(StudioWindow, ClosesWhenTheRecorderLeavesStudioByItself) {
  ControllerFixture f;
  auto& c = f.make();
  FakeDesktop desktop;
  StudioWindowController studio(c, false, desktop.host(), f.analytics, &f.loop);
  ASSERT_TRUE(studio.show());
  f.loop.runUntilIdle();
  ASSERT_EQ(c.phase(), Phase::warming);
  c.leaveStudioForScreen();  // a remote screen take takes over
  f.loop.runUntilIdle();
  EXPECT_FALSE(studio.windowVisible());
  EXPECT_EQ(desktop.closes, 1);
  EXPECT_FALSE(desktop.regular);
}

TEST(StudioWindow, RefusedWhileAScreenTakeRollsAndUnseenLeavesThePolicy) {
  ControllerFixture f;
  auto& c = f.make();
  FakeDesktop desktop;
  StudioWindowController studio(c, false, desktop.host(), f.analytics, &f.loop);
  f.rollFromHotkey();
  EXPECT_FALSE(studio.show());
  EXPECT_EQ(desktop.beeps, 1);
  EXPECT_EQ(desktop.made, 0);
  EXPECT_EQ(f.analytics->count("studio_opened"), 0u);
  f.stopAndWait();

  FakeDesktop quiet;
  StudioWindowController unseen(c, true, quiet.host(), f.analytics, &f.loop);
  ASSERT_TRUE(unseen.show());
  f.loop.runUntilIdle();
  EXPECT_EQ(quiet.unseenShows, 1);
  EXPECT_EQ(quiet.fronts, 0);
  unseen.window()->close();
  f.loop.runUntilIdle();
  EXPECT_EQ(quiet.policyChanges, 0);
  EXPECT_EQ(c.mode(), Mode::screen);
}

// The talking points follow a studio take with or without a window: its sidecar is written once
// the take is saved, and a take that fails to save leaves none.
TEST(StudioWindow, StudioTakesGetTheirTalkingPointsOnlyOnceSaved) {
  for (const bool failSave : {false, true}) {
    SCOPED_TRACE(failSave ? "failed save" : "saved");
    ControllerFixture f;
    f.failScreenFinish = failSave;
    auto& c = f.make();
    StudioNotes notes(f.defaults, f.analytics);
    notes.setText("- Hook\n- Problem");
    StudioWindowController studio(c, true, StudioWindowController::Host::windowless(), f.analytics, &f.loop, &notes);
    ASSERT_NO_FATAL_FAILURE(rollStudioTake(f));
    const std::string base = *c.currentBaseName();
    f.advance(1.2);
    notes.go(1);
    f.stopAndWait();
    f.loop.runUntilIdle();
    const auto sidecar = f.dir() / (base + "_studio.json");
    EXPECT_FALSE(notes.sidecarPending());
    if (failSave) {
      EXPECT_FALSE(std::filesystem::exists(sidecar));
      EXPECT_EQ(f.analytics->count("studio_notes_used"), 0u);
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    auto json = platform::parseJson(platform::readFile(sidecar));
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)["beats"][0], platform::Json({{"atMs", 0}, {"index", 0}, {"point", "Hook"}}));
    EXPECT_EQ((*json)["beats"][1]["point"], "Problem");
    EXPECT_EQ(f.analytics->count("studio_notes_used"), 1u);
  }
}

// Whoever hears of a saved studio take finds its talking points on disk: the live share told that
// it ended (the take's files still under their temporary name), then, under the take's name, the
// owners told it is saved (the line protocol's "finalized") and the editor it is handed to.
TEST(StudioWindow, TalkingPointsAreBesideTheTakeWhenItIsReported) {
  ControllerFixture f;
  f.brand.liveShare = true;
  f.credentials = ShareCredentials{"https://share.example", "t", true, true};
  auto& c = f.make();
  StudioNotes notes(f.defaults, f.analytics);
  notes.setText("- Hook\n- Problem");
  StudioWindowController studio(c, true, StudioWindowController::Host::windowless(), f.analytics, &f.loop, &notes);
  std::vector<std::string> heard;  // who heard of the take, and whether the points were there
  const auto besideTheTake = [&](const std::string& who, const std::string& base) {
    heard.push_back(who + (std::filesystem::exists(f.dir() / (base + "_studio.json")) ? ": there" : ": missing"));
  };
  auto finalized = c.events().finalized.subscribe(
      [&](const RecorderController::Finalized& take) { besideTheTake("finalized", take.baseName); });
  auto opened = c.events().openInEditor.subscribe(
      [&](const std::filesystem::path& movie) { besideTheTake("editor", movie.stem().string()); });
  ASSERT_NO_FATAL_FAILURE(rollStudioTake(f));
  ASSERT_TRUE(f.share);
  f.share->onFinish = [&] {
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir()))
      kept = kept || entry.path().filename().string().ends_with("_studio.json");
    heard.push_back(std::string("live share: ") + (kept ? "there" : "missing"));
  };
  f.advance(1.2);
  notes.go(1);
  f.stopAndWait();
  EXPECT_EQ(heard, (std::vector<std::string>{"live share: there", "finalized: there", "editor: there"}));
}

// A screen take keeps no marks, even with the points on.
TEST(StudioWindow, ScreenTakesKeepNoTalkingPoints) {
  ControllerFixture f;
  auto& c = f.make();
  StudioNotes notes(f.defaults, f.analytics);
  notes.setText("- Hook");
  StudioWindowController studio(c, true, StudioWindowController::Host::windowless(), f.analytics, &f.loop, &notes);
  f.rollFromHotkey();
  f.loop.runUntilIdle();
  EXPECT_FALSE(notes.rolledAt().has_value());
  f.stopAndWait();
  for (const auto& name : f.files()) EXPECT_EQ(name.find("_studio.json"), std::string::npos) << name;
}

}  // namespace
}  // namespace recorder
