// Runs on a private 2560×720 Xvfb whose RandR monitors the test lays out itself.
#include "recorder/take/capture_geometry.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "platform/capture/x11/screens.h"

namespace recorder {
namespace {

using platform::DisplayInfo;
using platform::Rect;

// Lays out RandR monitors with the xrandr tool (libxcb's set-monitor request is unusable on this
// system) and moves the pointer.
class X11Session {
 public:
  X11Session() : conn_(xcb_connect(nullptr, nullptr), &xcb_disconnect) {
    if (!xcb_connection_has_error(conn_.get())) root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
  }
  bool usable() const { return !xcb_connection_has_error(conn_.get()) && std::system("xrandr --listmonitors >/dev/null 2>&1") == 0; }

  // A monitor at (x, 0) of 1280×720 pixels; `output` is the RandR output it shows or "none".
  void setMonitor(const std::string& name, int x, const std::string& output) {
    std::string command = "xrandr --setmonitor " + name + " 1280/300x720/200+" + std::to_string(x) + "+0 " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void deleteMonitor(const std::string& name) {
    ASSERT_EQ(std::system(("xrandr --delmonitor " + name).c_str()), 0);
  }
  void warpPointer(int x, int y) {
    xcb_void_cookie_t cookie =
        xcb_warp_pointer_checked(conn_.get(), XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(conn_.get(), cookie), &std::free);
    ASSERT_FALSE(error);
  }

 private:
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn_;
  xcb_window_t root_ = 0;
};

DisplayInfo displayNamed(const std::string& name) {
  for (auto& d : platform::DisplayList::current())
    if (d.name == name) return d;
  ADD_FAILURE() << "no display " << name;
  return {};
}

class CaptureGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !x_.usable()) GTEST_SKIP() << "needs an X server and the xrandr tool";
    // Left: the main display on the screen's output; right: a second monitor beside it.
    x_.setMonitor("*LEFT", 0, "screen");
    x_.setMonitor("RIGHT", 1280, "none");
    ASSERT_EQ(platform::DisplayList::current().size(), 2u);
    left_ = displayNamed("LEFT");
    right_ = displayNamed("RIGHT");
  }
  X11Session x_;
  DisplayInfo left_, right_;
};

TEST_F(CaptureGeometryTest, ScalesTheDisplayBoundsAndTheCrop) {
  const Rect crop{100, 50, 640, 360};
  struct Case {
    const char* name;
    uint32_t id;
    double scale;
    std::optional<Rect> crop;
    Rect bounds, source;
  } cases[] = {
      {"crop on the main display", left_.id, 2, crop, {0, 0, 2560, 1440}, {200, 100, 1280, 720}},
      {"same crop on the right display", right_.id, 2, crop, {2560, 0, 2560, 1440}, {200, 100, 1280, 720}},
      {"whole right display", right_.id, 1, std::nullopt, {1280, 0, 1280, 720}, {0, 0, 1280, 720}},
      {"negative crop is normalised", left_.id, 2, Rect{740, 410, -640, -360}, {0, 0, 2560, 1440}, {200, 100, 1280, 720}},
      {"fractions are kept", left_.id, 1.5, Rect{0.5, 0, 3, 3}, {0, 0, 1920, 1080}, {0.75, 0, 4.5, 4.5}},
      {"unknown display", 999999, 2, std::nullopt, {}, {}},
      {"unknown display with a crop", 999999, 2, crop, {}, {200, 100, 1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureGeometry g(c.id, c.scale, c.crop);
    EXPECT_EQ(g.displayID, c.id);
    EXPECT_EQ(g.scale, c.scale);
    EXPECT_EQ(g.displayBoundsPx, c.bounds);
    EXPECT_EQ(g.sourceRectPx, c.source);
  }
}

TEST_F(CaptureGeometryTest, ScreensFindDisplaysByIdAndUnderTheMouse) {
  EXPECT_EQ(platform::Screens::with(right_.id)->name, "RIGHT");
  EXPECT_FALSE(platform::Screens::with(999999).has_value());

  struct Case {
    int x, y;
    const char* expected;
  } cases[] = {{100, 100, "LEFT"}, {2000, 100, "RIGHT"}, {1280, 0, "RIGHT"}, {1279, 719, "LEFT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    x_.warpPointer(c.x, c.y);
    EXPECT_EQ(platform::Screens::underMouse()->name, c.expected);
  }
  // With the pointer outside every display, the main display answers.
  x_.deleteMonitor("RIGHT");
  x_.warpPointer(2000, 100);
  EXPECT_EQ(platform::Screens::underMouse()->name, "LEFT");
}

}  // namespace
}  // namespace recorder
