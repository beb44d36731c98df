#include "recorder/ui/island/island_panel.h"

#include <gtest/gtest.h>

#include "platform/ui/overlay_window.h"
#include "recorder/core/controller/testing/controller_fixture.h"

namespace recorder {
namespace {

// A panel dismissed and then destroyed before its 0.32 s order-out (the menu-bar mode ending while
// the island springs away): the order-out, like the spring-in posted by `present`, does nothing.
TEST(IslandPanelTest, OrderOutAfterThePanelIsGoneDoesNothing) {
  if (!platform::ui::UiApplication::ensure()) GTEST_SKIP() << "no display";
  testing::ControllerFixture f;
  auto& controller = f.make();
  auto panel = IslandPanel::make(controller, f.loop);
  ASSERT_TRUE(panel);
  panel->present(0);
  panel->dismiss();
  EXPECT_FALSE(panel->shown());
  panel.reset();
  f.advance(0.5);
  f.loop.runUntilIdle();
  // A panel that lives on gets its order-out.
  auto kept = IslandPanel::make(controller, f.loop);
  kept->present(0);
  kept->dismiss();
  f.advance(0.5);
  f.loop.runUntilIdle();
  EXPECT_FALSE(kept->shown());
}

}  // namespace
}  // namespace recorder
