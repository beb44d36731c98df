#include "recorder/ui/studio/stage/studio_stage.h"

#include <gtest/gtest.h>

#include "recorder/capture/camera/camera_mic_source.h"

namespace recorder {
namespace {

using Phase = RecorderController::Phase;
using Mode = RecorderController::Mode;
using Status = RecorderController::Status;

Status saved(const std::string& text) { return {Status::Kind::saved, text}; }

TEST(StudioStage, SizePerShapeWithinTheSpaceAndTheCap) {
  struct Row {
    std::optional<FrameAspect> shape;
    platform::Size available, expected;
  };
  const Row rows[] = {
      {std::nullopt, {2000, 2000}, {760, 427.5}},
      {FrameAspect::original, {2000, 2000}, {760, 427.5}},
      {FrameAspect::landscape, {2000, 2000}, {760, 427.5}},
      {FrameAspect::portrait, {2000, 2000}, {329.625, 586}},
      {FrameAspect::square, {2000, 2000}, {428, 428}},
      // A smaller window shrinks the stage and keeps its proportions.
      {FrameAspect::landscape, {640, 2000}, {640, 360}},
      {FrameAspect::landscape, {2000, 180}, {320, 180}},
      {FrameAspect::portrait, {900, 320}, {180, 320}},
      {FrameAspect::square, {300, 2000}, {300, 300}},
      {FrameAspect::square, {0, 0}, {0, 0}},
  };
  for (const auto& row : rows) {
    const auto size = stageSize(row.available, row.shape);
    EXPECT_DOUBLE_EQ(size.width, row.expected.width) << rawValue(row.shape.value_or(FrameAspect::landscape));
    EXPECT_DOUBLE_EQ(size.height, row.expected.height) << rawValue(row.shape.value_or(FrameAspect::landscape));
  }
  EXPECT_DOUBLE_EQ(stageShape(FrameAspect::portrait).ratio, 0.5625);
}

TEST(StudioStage, WhatEachStateShows) {
  struct Row {
    const char* name;
    StageInput in;
    bool camera, waking;
    std::optional<std::string> message;
    bool tryAgain, pill, card, recordEnabled;
    std::optional<std::string> statusLine;
  };
  const std::string failed = "Couldn't save the take: disk full";
  const Row rows[] = {
      {"idle in screen mode", {Phase::idle, Mode::screen}, false, false, {}, false, false, false, false, {}},
      {"idle in studio mode",
       {Phase::idle, Mode::studio, {}, {}, false, true},
       false,
       false,
       {},
       false,
       false,
       false,
       true,
       {}},
      {"saved", {Phase::idle, Mode::studio, saved("Saved")}, false, false, {}, false, false, false, true, {}},
      {"saved, link copied",
       {Phase::idle, Mode::studio, saved("Saved · link copied")},
       false,
       false,
       {},
       false,
       false,
       false,
       true,
       {}},
      {"failed save",
       {Phase::idle, Mode::studio, Status{Status::Kind::failed, failed}},
       false,
       false,
       failed,
       true,
       false,
       false,
       true,
       {}},
      {"warming", {Phase::warming, Mode::studio, {}, {}, false, true}, false, true, {}, false, false, false, false, {}},
      {"camera warning",
       {Phase::warming, Mode::studio, {}, "No camera"},
       false,
       false,
       "No camera",
       false,
       false,
       false,
       false,
       {}},
      {"idle without a camera",
       {.phase = Phase::idle, .mode = Mode::studio, .cameraMissing = true},
       false,
       false,
       std::string(kNoCameraMessage),
       false,
       false,
       false,
       false,
       {}},
      // The screen take's wording offers the hotkey, which cannot record a studio take.
      {"warming without a camera",
       {.phase = Phase::warming,
        .mode = Mode::studio,
        .cameraWarning = CameraMicSource::noCameraText(),
        .cameraMissing = true},
       false,
       false,
       std::string(kNoCameraMessage),
       false,
       false,
       false,
       false,
       {}},
      {"ready without a camera (a take already rolls)",
       {.phase = Phase::ready, .mode = Mode::studio, .cameraMissing = true},
       true,
       false,
       {},
       false,
       false,
       false,
       true,
       "Space to record"},
      {"ready with points",
       {Phase::ready, Mode::studio, {}, {}, false, true},
       true,
       false,
       {},
       false,
       false,
       true,
       true,
       "Space to record"},
      {"rolling", {Phase::rolling, Mode::studio}, true, false, {}, false, true, false, true, "Space to stop"},
      {"rolling, model downloads",
       {Phase::rolling, Mode::studio, {}, {}, true},
       true,
       false,
       {},
       false,
       true,
       false,
       true,
       "Preparing transcription…"},
      {"finalizing",
       {Phase::finalizing, Mode::studio, {}, {}, false, true},
       false,
       false,
       "Saving…",
       false,
       false,
       false,
       false,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto look = stageLook(row.in);
    EXPECT_EQ(look.cameraShown, row.camera);
    EXPECT_EQ(look.waking, row.waking);
    EXPECT_EQ(look.message, row.message);
    EXPECT_EQ(look.tryAgain, row.tryAgain);
    EXPECT_EQ(look.recordingPill, row.pill);
    EXPECT_EQ(look.pointsCard, row.card);
    EXPECT_EQ(look.recordEnabled, row.recordEnabled);
    EXPECT_EQ(look.statusLine, row.statusLine);
  }
  EXPECT_EQ(stageLook({Phase::warming, Mode::studio, {}, "x"}).messageSymbol, "video.slash.fill");
  const auto rolling = stageLook({Phase::rolling, Mode::studio});
  EXPECT_TRUE(rolling.recordSquare && rolling.borderRed && rolling.discardSlot);
  EXPECT_EQ(rolling.borderWidth, 2);
  EXPECT_EQ(rolling.recordHelp, "Stop and open in the editor (Space)");
  EXPECT_EQ(rolling.discardTitle, "Start over");
  StageInput armed{Phase::rolling, Mode::studio};
  armed.discardArmed = true;
  EXPECT_EQ(stageLook(armed).discardTitle, "Discard");
  EXPECT_EQ(stageLook(armed).discardHelp, "Click again to throw this take away");
  EXPECT_EQ(stageLook({Phase::ready, Mode::studio}).recordHelp, "Record (Space)");
}

TEST(StudioStage, RunningTimeAndPointHeading) {
  const std::pair<double, const char*> times[] = {{0, "0:00"},  {0.995, "0:01"}, {0.98, "0:00"},
                                                  {59, "0:59"}, {65, "1:05"},    {3660, "61:00"}};
  for (auto [seconds, text] : times) EXPECT_EQ(stageElapsed(seconds), text) << seconds;
  EXPECT_EQ(pointsHeading(2, 5), "POINT 3 OF 5");
  EXPECT_EQ(pointsHeading(9, 5), "POINT 5 OF 5");
  EXPECT_EQ(pointsHeading(0, 0), "POINT 1 OF 0");
}

}  // namespace
}  // namespace recorder
