// The studio view drawn on a private X display: its controls tell what they do, and a message
// on the stage wraps into even lines.
#include "recorder/ui/studio/views/studio_view.h"

#include <gtest/gtest.h>

#include "platform/ui/overlay_window.h"
#include "platform/ui/picture.h"
#include "recorder/core/controller/testing/controller_fixture.h"
#include "tests/support/temp_dir.h"

namespace recorder::studio {
namespace {

using testing::ControllerFixture;

TEST(StudioViewTest, ControlsShowTheirHelp) {
  ASSERT_TRUE(platform::ui::UiApplication::ensure());
  ControllerFixture f;
  auto& c = f.make();
  testing_support::TempDir home("studio-view");
  platform::UserDefaults defaults(home.path() / "defaults.json");
  StudioNotes notes(defaults, Analytics::disabled());
  notes.setText("- First\n- Second");
  StudioView view(c, notes, f.loop, nullptr);
  const platform::Size size{1040, 700};
  view.setSize(size);
  ASSERT_TRUE(platform::ui::writePicture(home.path() / "studio.png", size, 1, platform::ui::Color::black(),
                                         [&](platform::ui::Canvas& canvas) { view.draw(canvas); }));
  // The record button in the middle of the controls bar, the bar's pills at the top right.
  EXPECT_EQ(view.tooltip({size.width / 2, kControlsHeight / 2}), "Record (Space)");
  std::vector<std::string> top;
  for (double x = size.width / 3; x < size.width; x += 2) {
    const auto tip = view.tooltip({x, size.height - kTopBarHeight / 2});
    if (!tip.empty() && (top.empty() || top.back() != tip)) top.push_back(tip);
  }
  // The device pills name this computer's devices, or ask to choose one.
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top[0], StudioTopBar::notesHelp());
  EXPECT_EQ(top[1], "16:9, YouTube");
  EXPECT_EQ(top[2], "9:16, Instagram, TikTok");
  EXPECT_TRUE(top[3] == "Choose camera" || top[3].starts_with("Camera: ")) << top[3];
  EXPECT_TRUE(top[4] == "Choose microphone" || top[4].starts_with("Microphone: ")) << top[4];
  EXPECT_EQ(view.tooltip({size.width / 2, size.height / 2}), "");
}

// The warning of a studio without a camera, at the width of the stage's message: no line holds a
// single word alone.
TEST(StudioViewTest, AMessageWrapsIntoEvenLines) {
  ASSERT_TRUE(platform::ui::UiApplication::ensure());
  testing_support::TempDir home("studio-wrap");
  const platform::ui::Font font{13, platform::ui::Font::Weight::Medium};
  for (const double width : {180.0, 260.0, 340.0}) {
    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ui::writePicture(
        home.path() / "wrap.png", {400, 100}, 1, platform::ui::Color::black(), [&](platform::ui::Canvas& canvas) {
          lines = balancedLines(canvas, kNoCameraMessage, font, width);
          EXPECT_EQ(lines.size(), wrapLines(canvas, kNoCameraMessage, font, width).size());
        }));
    ASSERT_GE(lines.size(), 2u) << width;
    EXPECT_NE(lines.back().find(' '), std::string::npos)
        << "at " << width << " the last line is \"" << lines.back() << "\"";
  }
}

}  // namespace
}  // namespace recorder::studio
