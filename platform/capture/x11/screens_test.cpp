// Runs on a private 2560×720 Xvfb whose RandR monitors the test lays out itself.
#include "platform/capture/x11/screens.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
namespace {

// Lays out RandR monitors with the xrandr tool (libxcb's set-monitor request is unusable on this
// system) and moves the pointer.
class X11Session {
 public:
  X11Session() : conn_(xcb_connect(nullptr, nullptr), &xcb_disconnect) {
    if (!xcb_connection_has_error(conn_.get())) root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
  }
  bool usable() const {
    return !xcb_connection_has_error(conn_.get()) && std::system("xrandr --listmonitors >/dev/null 2>&1") == 0;
  }

  // A monitor at (x, 0) of 1280×720 pixels; `output` is the RandR output it shows or "none".
  void setMonitor(const std::string& name, int x, const std::string& output) {
    std::string command = "xrandr --setmonitor " + name + " 1280/300x720/200+" + std::to_string(x) + "+0 " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Gives `output` an EDID whose monitor name descriptor holds `monitor` (none: takes it away).
  void setEDID(uint32_t output, const std::optional<std::string>& monitor) {
    xcb_connection_t* c = conn_.get();
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 4, "EDID"), nullptr), &std::free);
    ASSERT_TRUE(atom);
    if (!monitor) {
      xcb_randr_delete_output_property(c, output, atom->atom);
      xcb_flush(c);
      return;
    }
    uint8_t edid[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    uint8_t* name = edid + 72;  // the second display descriptor
    name[3] = 0xFC;
    for (size_t i = 0; i < 13; ++i)
      name[5 + i] = i < monitor->size() ? uint8_t((*monitor)[i]) : i == monitor->size() ? '\n' : ' ';
    // The server keeps only properties that were declared first.
    xcb_randr_configure_output_property(c, output, atom->atom, 0, 0, 0, nullptr);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(c, xcb_randr_change_output_property_checked(c, output, atom->atom, XCB_ATOM_INTEGER, 8,
                                                                      XCB_PROP_MODE_REPLACE, 128, edid)),
        &std::free);
    ASSERT_FALSE(error) << "error " << int(error->error_code);
  }
  void deleteMonitor(const std::string& name) { ASSERT_EQ(std::system(("xrandr --delmonitor " + name).c_str()), 0); }
  void warpPointer(int x, int y) {
    xcb_void_cookie_t cookie = xcb_warp_pointer_checked(conn_.get(), XCB_NONE, root_, 0, 0, 0, 0,
                                                        static_cast<int16_t>(x), static_cast<int16_t>(y));
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(conn_.get(), cookie),
                                                                     &std::free);
    ASSERT_FALSE(error);
  }

 private:
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn_;
  xcb_window_t root_ = 0;
};

DisplayInfo displayNamed(const std::string& name) {
  for (auto& d : DisplayList::current())
    if (d.name == name) return d;
  ADD_FAILURE() << "no display " << name;
  return {};
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !x_.usable()) GTEST_SKIP() << "needs an X server and the xrandr tool";
    // What an earlier test of this program laid out goes first (a monitor's output is taken).
    std::system("xrandr --delmonitor LEFT >/dev/null 2>&1; xrandr --delmonitor RIGHT >/dev/null 2>&1");
    // Left: the main display on the screen's output; right: a second monitor beside it.
    x_.setMonitor("*LEFT", 0, "screen");
    x_.setMonitor("RIGHT", 1280, "none");
    ASSERT_EQ(DisplayList::current().size(), 2u);
    right_ = displayNamed("RIGHT");
  }
  X11Session x_;
  DisplayInfo right_;
};

TEST_F(ScreensTest, FindDisplaysByIdAndUnderTheMouse) {
  EXPECT_EQ(Screens::with(right_.id)->name, "RIGHT");
  EXPECT_FALSE(Screens::with(999999).has_value());

  struct Case {
    int x, y;
    const char* expected;
  } cases[] = {{100, 100, "LEFT"}, {2000, 100, "RIGHT"}, {1280, 0, "RIGHT"}, {1279, 719, "LEFT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    x_.warpPointer(c.x, c.y);
    EXPECT_EQ(Screens::underMouse()->name, c.expected);
  }
  // With the pointer outside every display, the main display answers.
  x_.deleteMonitor("RIGHT");
  x_.warpPointer(2000, 100);
  EXPECT_EQ(Screens::underMouse()->name, "LEFT");
}

// A display is named as its user knows it: by the monitor's own name where it gives one, else by
// its name in the X server, with its size.
TEST_F(ScreensTest, DisplaysAreTitledByTheMonitorsOwnName) {
  const DisplayInfo left = displayNamed("LEFT");
  EXPECT_EQ(left.title(), "LEFT (1280 \u00d7 720)");
  x_.setEDID(left.id, "ORVANTA 27Q");
  EXPECT_EQ(displayNamed("LEFT").title(), "ORVANTA 27Q (1280 \u00d7 720)");
  x_.setEDID(left.id, std::nullopt);
  EXPECT_EQ(displayNamed("LEFT").title(), "LEFT (1280 \u00d7 720)");
}

}  // namespace
}  // namespace platform
