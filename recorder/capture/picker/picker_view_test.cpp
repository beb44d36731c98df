#include "recorder/capture/picker/picker_view.h"

#include <gtest/gtest.h>

#include "recorder/capture/picker/capture_overlay.h"

namespace recorder {
namespace {

using capture_overlay::AreaPick;
using capture_overlay::CancelPick;
using capture_overlay::Pick;
using capture_overlay::ScreenPick;
using capture_overlay::WindowPick;
using platform::Point;
using platform::Rect;
using platform::ui::Key;

// A 1280 × 720 view over a still of `stillWidth` pixels, with one window at (200, 200, 400, 300).
struct Picker {
  std::vector<Pick> picks;
  PickerView view;
  explicit Picker(bool windowMode = false, int stillWidth = 1280)
      : view(platform::PixelBuffer::make(platform::PixelFormat::BGRA, stillWidth, stillWidth * 720 / 1280), {1280, 720},
             {{7, {200, 200, 400, 300}}}, windowMode, true, [this](Pick p) { picks.push_back(p); }) {}
  void drag(Point from, Point to, bool shift = false) {
    view.mouseDown(from, shift);
    view.mouseDragged(to);
    view.mouseUp(to);
  }
};

TEST(PickerView, DragsPickAreasClicksOrWindows) {
  struct Case {
    const char* name;
    Point from, to;
    bool shift;
    Pick expected;
  } cases[] = {
      {"drag right and up", {100, 100}, {740, 460}, false, AreaPick{{100, 100, 640, 360}}},
      {"drag left and down", {740, 460}, {100, 100}, false, AreaPick{{100, 100, 640, 360}}},
      {"shift makes a square from the start", {100, 100}, {160, 130}, true, AreaPick{{100, 100, 60, 60}}},
      {"shift square toward the pointer", {100, 100}, {70, 40}, true, AreaPick{{40, 40, 60, 60}}},
      {"cut to the view", {1200, 700}, {1400, 800}, false, AreaPick{{1200, 700, 80, 20}}},
      {"exactly 4 points is an area", {10, 10}, {14, 14}, false, AreaPick{{10, 10, 4, 4}}},
      {"under 4 points is a click on the desktop", {10, 10}, {13, 40}, false, ScreenPick{}},
      {"under 4 points after the cut", {1278, 10}, {1300, 40}, false, ScreenPick{}},
      {"a click on a window picks it", {300, 300}, {302, 301}, false, WindowPick{7, {200, 200, 400, 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picker p;
    p.drag(c.from, c.to, c.shift);
    ASSERT_EQ(p.picks.size(), 1u);
    EXPECT_EQ(p.picks[0], c.expected);
  }
}

TEST(PickerView, KeysAndSecondEvents) {
  struct Case {
    const char* name;
    std::function<void(Picker&)> act;
    Pick expected;
  } cases[] = {
      {"Return without a drag picks the screen", [](Picker& p) { p.view.keyDown(Key::Return, false); }, ScreenPick{}},
      {"keypad Enter with a selection picks it",
       [](Picker& p) {
         p.view.mouseDown({10, 10}, false);
         p.view.mouseDragged({110, 60});
         p.view.keyDown(Key::KeypadEnter, false);
       },
       AreaPick{{10, 10, 100, 50}}},
      {"Escape cancels", [](Picker& p) { p.view.keyDown(Key::Escape, false); }, CancelPick{}},
      {"a right click cancels", [](Picker& p) { p.view.rightMouseDown(); }, CancelPick{}},
      {"the first decisive event wins",
       [](Picker& p) {
         p.view.keyDown(Key::Escape, false);
         p.view.keyDown(Key::Return, false);
         p.drag({100, 100}, {300, 300});
       },
       CancelPick{}},
      {"Space before a drag switches to windows: a drag then picks the window under its end",
       [](Picker& p) {
         p.view.keyDown(Key::Space, false);
         p.drag({100, 100}, {300, 300});
       },
       WindowPick{7, {200, 200, 400, 300}}},
      {"a repeated Space does not switch back",
       [](Picker& p) {
         p.view.keyDown(Key::Space, false);
         p.view.keyDown(Key::Space, true);
         p.view.mouseUp({50, 50});
       },
       ScreenPick{}},
      {"Space held during a drag moves the rectangle, its release resizes again",
       [](Picker& p) {
         p.view.mouseDown({100, 100}, false);
         p.view.mouseDragged({200, 150});
         p.view.keyDown(Key::Space, false);
         p.view.mouseDragged({300, 250});  // moved by (100, 100), still 100 × 50
         p.view.keyUp(Key::Space);
         p.view.mouseDragged({320, 300});  // from the moved start (200, 200)
         p.view.mouseUp({320, 300});
       },
       AreaPick{{200, 200, 120, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picker p;
    c.act(p);
    ASSERT_EQ(p.picks.size(), 1u);
    EXPECT_EQ(p.picks[0], c.expected);
  }
}

TEST(PickerView, SizeLabelCountsStillPixels) {
  Picker retina(false, 2560);
  EXPECT_EQ(retina.view.size({0, 0, 100.4, 50.2}), "201 × 100");
  Picker plain;
  EXPECT_EQ(plain.view.size({0, 0, 640, 360}), "640 × 360");
}

TEST(WindowFilter, KeepsOrdinaryVisibleWindowsOfOthersOnTheDisplay) {
  using capture_overlay::WindowCandidate;
  const Rect display{0, 0, 1280, 720};
  auto window = [](uint32_t id, Rect bounds) { return WindowCandidate{id, 0, 100, std::nullopt, bounds}; };
  std::vector<WindowCandidate> candidates = {
      window(1, {10, 20, 400, 300}),                                 // kept
      {2, 1, 100, std::nullopt, Rect{0, 0, 1280, 30}},               // a panel's layer
      {3, 0, 42, std::nullopt, Rect{50, 50, 300, 300}},              // the recorder's own
      {4, 0, 100, 0.01, Rect{50, 50, 300, 300}},                     // nearly transparent
      {5, 0, 100, 0.02, Rect{60, 60, 300, 300}},                     // kept: faint but visible
      window(6, {100, 100, 39, 200}),                                // too narrow
      window(7, {1300, 100, 300, 300}),                              // on another display
      {std::nullopt, 0, 100, std::nullopt, Rect{50, 50, 300, 300}},  // no number
      window(8, {1200, 650, 300, 300}),                              // overlaps a corner: kept, unclipped
      {9, std::nullopt, 100, std::nullopt, Rect{50, 50, 300, 300}},  // no layer
  };
  auto kept = capture_overlay::filterWindows(candidates, display, 42);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].id, 1u);
  EXPECT_EQ(kept[0].rect, (Rect{10, 400, 400, 300}));  // y up from the display's bottom
  EXPECT_EQ(kept[1].id, 5u);
  EXPECT_EQ(kept[2].id, 8u);
  EXPECT_EQ(kept[2].rect, (Rect{1200, -230, 300, 300}));

  // A second display to the right: its own windows only, relative to its corner.
  auto right = capture_overlay::filterWindows(candidates, {1280, 0, 1280, 720}, 42);
  ASSERT_EQ(right.size(), 2u);
  EXPECT_EQ(right[0].id, 7u);
  EXPECT_EQ(right[0].rect, (Rect{20, 320, 300, 300}));
}

TEST(PickerView, FrontMostOfOverlappingWindowsWins) {
  std::vector<Pick> picks;
  PickerView view(nullptr, {1280, 720}, {{1, {100, 100, 300, 300}}, {2, {50, 50, 500, 500}}}, true, true,
                  [&](Pick p) { picks.push_back(p); });
  view.mouseUp({150, 150});
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0], (Pick{WindowPick{1, {100, 100, 300, 300}}}));
}

}  // namespace
}  // namespace recorder
