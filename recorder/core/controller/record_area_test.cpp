#include "recorder/core/controller/record_area.h"

#include <gtest/gtest.h>

#include <map>

#include "recorder/core/controller/desktop_applications_fake.h"

namespace recorder {
namespace {

using capture_overlay::AreaPick;
using capture_overlay::CancelPick;
using capture_overlay::ScreenPick;
using capture_overlay::Target;
using capture_overlay::WindowPick;
using platform::Rect;

// One display of 1512 × 982 points at the origin, and a second one to its right.
struct Fixture {
  FakeDesktopApplications apps;
  RecordArea::Desktop desktop;
  Fixture() {
    desktop.displayBounds = [](uint32_t id) -> std::optional<Rect> {
      if (id == 1) return Rect{0, 0, 1512, 982};
      if (id == 2) return Rect{1512, 0, 1280, 720};
      return std::nullopt;
    };
    desktop.applications = &apps;
  }
};

TEST(RecordArea, FromPickerAnswers) {
  Fixture f;
  f.apps.windows[77] = {Rect{300, 100, 640, 480}, 4242, "Safari"};
  const Target main{1, {0, 0, 1512, 982}, 2};
  struct Case {
    const char* name;
    capture_overlay::Pick pick;
    std::optional<RecordArea> expected;
  } cases[] = {
      {"an area turns to top-left points", AreaPick{{100, 200, 640, 360}}, RecordArea{1, {100, 422, 640, 360}}},
      {"fractions grow to whole points", AreaPick{{10.5, 20.25, 100, 100}}, RecordArea{1, {10, 861, 101, 101}}},
      {"sticking out is cut to the display", AreaPick{{1400, 900, 300, 300}}, RecordArea{1, {1400, 0, 112, 82}}},
      {"a 15-point remainder is no area", AreaPick{{1497, 100, 100, 100}}, std::nullopt},
      {"a window carries its owner", WindowPick{77, {300, 402, 640, 480}},
       RecordArea{1, {300, 100, 640, 480}, 77u, 4242, "Safari"}},
      {"a window nobody knows keeps only its number", WindowPick{78, {0, 0, 100, 100}},
       RecordArea{1, {0, 882, 100, 100}, 78u, std::nullopt, std::nullopt}},
      {"the whole screen is no area", ScreenPick{}, std::nullopt},
      {"a cancel is no area", CancelPick{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordArea::from(main, c.pick, f.desktop), c.expected);
  }
}

TEST(RecordArea, FollowsItsWindow) {
  Fixture f;
  const RecordArea picked{2, {100, 100, 400, 300}, 9u, 55, "XTerm"};
  struct Case {
    const char* name;
    std::optional<Rect> windowNow;  // global points; none: closed
    std::optional<Rect> expected;
  } cases[] = {
      {"moved since the pick", Rect{1612, 50, 400, 300}, Rect{100, 50, 400, 300}},
      {"half off the display keeps its visible part", Rect{2592, 600, 400, 300}, Rect{1080, 600, 200, 120}},
      {"moved entirely to the other display", Rect{100, 100, 400, 300}, std::nullopt},
      {"closed", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.apps.windows.clear();
    if (c.windowNow) f.apps.windows[9] = {*c.windowNow, 55, "XTerm"};
    auto now = picked.current(f.desktop);
    ASSERT_EQ(now.has_value(), c.expected.has_value());
    if (now) {
      EXPECT_EQ(now->rect, *c.expected);
      EXPECT_EQ(now->windowID, picked.windowID);
      EXPECT_EQ(now->pid, picked.pid);
    }
  }
  const RecordArea dragged{1, {1, 2, 30, 40}};
  EXPECT_EQ(dragged.current(f.desktop), dragged);
}

TEST(RecordArea, Titles) {
  EXPECT_EQ((RecordArea{1, {0, 0, 1280, 720}}).title(), "Area 1280 × 720");
  EXPECT_EQ((RecordArea{1, {0, 0, 640.9, 360}}).title(), "Area 640 × 360");
  EXPECT_EQ((RecordArea{1, {0, 0, 10, 10}, 5u, 3, "Safari"}).title(), "Safari window");
  EXPECT_EQ((RecordArea{1, {0, 0, 10, 10}, 5u, 3, std::nullopt}).title(), "Window");
  EXPECT_EQ((RecordArea{1, {0, 0, 400, 300}}).sizedTitle(), "Area 400 × 300");
  EXPECT_EQ((RecordArea{1, {0, 0, 484, 316}, 5u, 3, "XTerm"}).sizedTitle(), "XTerm window \u00b7 484 × 316");
}

TEST(RecordArea, RaiseActivatesTheWindowOfItsApplication) {
  Fixture f;
  RecordArea{1, {0, 0, 100, 100}, 9u, 55, "XTerm"}.raise(f.desktop);
  RecordArea{1, {0, 0, 100, 100}}.raise(f.desktop);  // no owner: nothing
  EXPECT_EQ(f.apps.calls, (std::vector<std::string>{"unhide 55", "activate 55 9"}));
}

}  // namespace
}  // namespace recorder
