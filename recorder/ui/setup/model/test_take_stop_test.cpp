#include "recorder/ui/setup/model/test_take_stop.h"

#include <gtest/gtest.h>

#include "recorder/core/controller/testing/controller_fixture.h"

namespace recorder {
namespace {

using Phase = RecorderController::Phase;

class TestTakeStopTest : public ::testing::Test, public testing::ControllerFixture {};

TEST_F(TestTakeStopTest, TheTestTakeStopsTenSecondsAfterItRolls) {
  auto& controller = make();
  TestTakeStop stop(controller, loop);
  stop.arm();
  rollFromHotkey();
  const auto take = controller.currentBaseName();
  advance(9.9);
  EXPECT_EQ(controller.phase(), Phase::rolling);
  advance(0.2);
  EXPECT_NE(controller.phase(), Phase::rolling);
  waitForSave();
  ASSERT_TRUE(controller.lastTake());
  EXPECT_EQ(controller.lastTake()->baseName, *take);
}

TEST_F(TestTakeStopTest, ATakeStoppedEarlierLeavesTheNextTakeAlone) {
  auto& controller = make();
  TestTakeStop stop(controller, loop);
  stop.arm();
  rollFromHotkey();
  advance(4);
  stopAndWait();
  advance(2);        // cool-down, a new second for the next take's name
  rollFromHotkey();  // the user's own take
  const auto second = controller.currentBaseName();
  advance(12);
  EXPECT_EQ(controller.phase(), Phase::rolling);
  EXPECT_EQ(controller.currentBaseName(), second);
}

TEST_F(TestTakeStopTest, AStartThatNeverRollsDisarms) {
  auto& controller = make();
  TestTakeStop stop(controller, loop);
  stop.arm();
  controller.hotkeyPressed();
  loop.runUntilIdle();
  controller.dismiss();
  loop.runUntilIdle();
  EXPECT_FALSE(stop.armed());
  advance(2);
  rollFromHotkey();
  advance(12);
  EXPECT_EQ(controller.phase(), Phase::rolling);
}

TEST_F(TestTakeStopTest, ATakeStartedWithoutArmingIsNotStopped) {
  auto& controller = make();
  TestTakeStop stop(controller, loop);
  rollFromHotkey();
  advance(12);
  EXPECT_EQ(controller.phase(), Phase::rolling);
}

}  // namespace
}  // namespace recorder
