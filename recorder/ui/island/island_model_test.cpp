// The island's rules: mode from the controller's state, the clock, the meter, the panel's place
// and remembered offset, and the discard button's two clicks.
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/time/clock.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/ui/island/island_model.h"
#include "tests/support/temp_dir.h"

namespace recorder::island {
namespace {

using Phase = RecorderPhase::Phase;

TEST(IslandModelTest, ModeFromTheControllersState) {
  struct Case {
    Phase phase;
    bool autoRoll, warning;
    Mode mode;
  };
  const Case cases[] = {
      {Phase::idle, false, false, Mode::done},        {Phase::idle, true, true, Mode::done},
      {Phase::warming, true, false, Mode::starting},  {Phase::warming, true, true, Mode::starting},
      {Phase::warming, false, false, Mode::setup},    {Phase::ready, true, false, Mode::starting},
      {Phase::ready, true, true, Mode::setup},        {Phase::ready, false, false, Mode::setup},
      {Phase::rolling, false, true, Mode::recording}, {Phase::finalizing, true, false, Mode::saving},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mode(c.phase, c.autoRoll, c.warning), c.mode) << rawValue(c.phase) << " " << c.autoRoll << c.warning;
}

TEST(IslandModelTest, ElapsedTimeText) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"},     {59.98, "0:59"}, {59.995, "1:00"},
                                                  {3723, "62:03"}, {4503, "75:03"}, {-1, "0:00"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(elapsedText(seconds), text) << seconds;
}

TEST(IslandModelTest, MeterBars) {
  const std::pair<float, int> cases[] = {{0.0f, 0}, {0.001f, 1}, {0.25f, 1}, {0.26f, 2},
                                         {0.5f, 2}, {0.76f, 4},  {1.0f, 4},  {NAN, 0}};
  for (auto [level, lit] : cases) EXPECT_EQ(litBars(level), lit) << level;
}

TEST(IslandModelTest, PanelOriginOnOneAndTwoScreens) {
  const platform::Rect laptop{0, 25, 1440, 875};
  const platform::Rect right{1440, 0, 1920, 1080};  // a second screen beside it
  const platform::Rect narrow{0, 0, 400, 100};
  struct Case {
    const char* name;
    platform::Rect v;
    Offset offset;
    platform::Point origin;
  };
  const Case cases[] = {
      {"default", laptop, {}, {620, 37}},
      {"far left stops 340 pt out", laptop, {5000, 0}, {-340, 25}},
      {"right and top stay inside", laptop, {-50, 9000}, {620, 780}},
      {"bottom may leave by 12 pt", laptop, {0, -100}, {620, 13}},
      {"second screen", right, {}, {2540, 12}},
      {"second screen, left bound", right, {5000, 0}, {1100, 0}},
      {"narrow frame: the upper bound wins", narrow, {}, {-420, -20}},
      {"halves away from zero", laptop, {0.5, 0.5}, {620, 26}},
  };
  for (const auto& c : cases) {
    const auto p = origin(c.v, c.offset);
    EXPECT_EQ(p.x, c.origin.x) << c.name;
    EXPECT_EQ(p.y, c.origin.y) << c.name;
  }
}

TEST(IslandModelTest, SavedOffset) {
  testing_support::TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  struct Case {
    const char* stored;  // JSON, null: nothing stored
    double dx, dy;
  };
  const Case cases[] = {{nullptr, 0, 12},   {"[30, 40]", 30, 40},  {"[3]", 3, 3},      {"[]", 0, 12},
                        {"\"far\"", 0, 12}, {"[1, \"x\"]", 0, 12}, {"[1, 2, 5]", 1, 5}};
  for (const auto& c : cases) {
    if (c.stored) {
      defaults.set("islandOffset", nlohmann::json::parse(c.stored));
    } else {
      defaults.remove("islandOffset");
    }
    const auto o = storedOffset(defaults);
    EXPECT_EQ(o.dx, c.dx) << (c.stored ? c.stored : "none");
    EXPECT_EQ(o.dy, c.dy) << (c.stored ? c.stored : "none");
  }
  // A drag stores the distance from the right edge and the bottom; the next placement uses it.
  const platform::Rect area{0, 25, 1440, 875};
  storeOffset(defaults, area, {500, 100, 820, 120});
  const auto o = storedOffset(defaults);
  EXPECT_EQ(o.dx, 120);
  EXPECT_EQ(o.dy, 75);
  EXPECT_EQ(origin(area, o).x, 500);
  EXPECT_EQ(origin(area, o).y, 100);
}

TEST(IslandModelTest, DiscardTakesTwoClicksWithinThreeSeconds) {
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  int changes = 0;
  DiscardButton button(loop, [&] { ++changes; });
  EXPECT_FALSE(button.click());  // arms
  EXPECT_TRUE(button.armed());
  clock.advanceMilliseconds(2900);
  loop.runUntilIdle();
  EXPECT_TRUE(button.armed());
  EXPECT_TRUE(button.click());  // the second click within 3 s discards

  DiscardButton later(loop, {});
  EXPECT_FALSE(later.click());
  clock.advanceMilliseconds(3001);
  loop.runUntilIdle();
  EXPECT_FALSE(later.armed());  // disarmed after 3 s: nothing lost
  EXPECT_FALSE(later.click());  // a new first click

  later.disarm();  // a change of mode disarms at once
  EXPECT_FALSE(later.armed());
  EXPECT_EQ(changes, 2);  // the first button armed, then its own 3 s reset disarmed it
}

TEST(IslandModelTest, DeviceMenuRows) {
  const std::vector<CaptureDevice> cameras{{.uniqueID = "a", .localizedName = "Built-in"},
                                           {.uniqueID = "b", .localizedName = "USB Camera"}};
  auto selected = [](const std::vector<MenuRow>& rows) {
    std::string titles;
    for (const auto& r : rows)
      if (r.selected) titles += r.title + ";";
    return titles;
  };
  EXPECT_EQ(selected(deviceRows(cameras, std::nullopt, "a")), "Built-in;");  // nothing saved: the default
  EXPECT_EQ(selected(deviceRows(cameras, "b", "a")), "USB Camera;");         // a picked camera moves the mark
  EXPECT_EQ(selected(deviceRows(cameras, "gone", "a")), "");                 // a saved device that is gone
  // No device: one row says so, as the studio's panel does, and it is no choice.
  const auto none = deviceRows({}, std::nullopt, std::nullopt);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].title, "None connected");
  EXPECT_FALSE(none[0].enabled || none[0].selected);
  EXPECT_EQ(deviceRows(cameras, std::nullopt, std::nullopt)[1].title, "USB Camera");
}

TEST(IslandModelTest, DisplayMenuRows) {
  const std::vector<ScreenChoice> screens{{11, "DP-1"}, {12, "HDMI-1"}};
  const auto none = displayRows(screens, std::nullopt);
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(none[0].title, "Display under the pointer");
  EXPECT_TRUE(none[0].selected);
  EXPECT_FALSE(none[1].selected || none[2].selected);
  const auto chosen = displayRows(screens, 12);
  EXPECT_FALSE(chosen[0].selected || chosen[1].selected);
  EXPECT_TRUE(chosen[2].selected);
  EXPECT_EQ(displayRows({}, std::nullopt).size(), 1u);  // no screens: the first row still
  EXPECT_EQ(displayChoice(screens, 0, false), (DisplayChoice{true, std::nullopt}));
  EXPECT_EQ(displayChoice(screens, 2, false), (DisplayChoice{true, 12u}));
}

// While an area records, the menu says so (its row first, checked) and every other row chooses a
// whole display.
TEST(IslandModelTest, DisplayMenuShowsTheRecordedArea) {
  const std::vector<ScreenChoice> screens{{11, "DP-1"}, {12, "HDMI-1"}};
  const auto rows = displayRows(screens, 12, "Area 400 \u00d7 300");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title, "Area 400 \u00d7 300");
  EXPECT_TRUE(rows[0].selected);
  EXPECT_EQ(rows[1].title, "Display under the pointer");
  EXPECT_FALSE(rows[1].selected || rows[2].selected || rows[3].selected);
  EXPECT_FALSE(displayChoice(screens, 0, true).changes);  // the area itself: nothing changes
  EXPECT_EQ(displayChoice(screens, 1, true), (DisplayChoice{true, std::nullopt}));
  EXPECT_EQ(displayChoice(screens, 3, true), (DisplayChoice{true, 12u}));
}

TEST(IslandModelTest, SpringSettlesOnItsTargetAndKeepsItsSpeedWhenRetargeted) {
  Spring s(0.42, 0.8, 0);
  s.setTarget(1, 10);
  EXPECT_EQ(s.value(10), 0);
  double peak = 0;
  for (double t = 10; t < 12; t += 0.005) peak = std::max(peak, s.value(t));
  EXPECT_GT(peak, 1);     // a damping fraction below 1 overshoots a little
  EXPECT_LT(peak, 1.05);  // but only a little at 0.8
  EXPECT_FALSE(s.settled(10.1));
  EXPECT_TRUE(s.settled(12));
  EXPECT_NEAR(s.value(12), 1, 1e-3);
  // Sent back half-way: it carries on from where it is, without a jump.
  Spring back(0.42, 0.8, 0);
  back.setTarget(1, 0);
  const double mid = back.value(0.1);
  back.setTarget(0, 0.1);
  EXPECT_DOUBLE_EQ(back.value(0.1), mid);
  EXPECT_GT(back.value(0.11), mid);  // still moving up for a moment
  EXPECT_TRUE(back.settled(3));
  back.jump(5);
  EXPECT_EQ(back.value(3), 5);
}

TEST(IslandModelTest, DotPulseAndCrossFade) {
  const std::pair<double, double> pulse[] = {{0, 1}, {0.9, 0.45}, {1.8, 1}, {2.7, 0.45}, {0.45, 0.725}};
  for (auto [t, opacity] : pulse) EXPECT_NEAR(pulseOpacity(t), opacity, 1e-9) << t;
  EXPECT_EQ(fadeOutOpacity(0), 1);
  EXPECT_EQ(fadeOutOpacity(0.08), 0);  // the old text is gone …
  EXPECT_EQ(fadeInOpacity(0.1), 0);    // … before the new one starts
  EXPECT_EQ(fadeInOpacity(kCrossFadeSeconds), 1);
  EXPECT_GT(fadeInOpacity(0.19), 0.5);  // ease-out: more than half-way at half time
}

}  // namespace
}  // namespace recorder::island
