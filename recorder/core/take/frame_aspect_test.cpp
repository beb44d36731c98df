#include "recorder/core/take/frame_aspect.h"

#include <gtest/gtest.h>

#include "platform/core/data/json.h"

namespace recorder {
namespace {

TEST(FrameAspectTest, RawValuesPickerDataAndShapes) {
  struct Case {
    FrameAspect aspect;
    const char* raw;
    const char* label;
    const char* symbol;
    std::optional<double> camera;
    double studio;
  } cases[] = {
      {FrameAspect::original, "original", "Original", "rectangle", std::nullopt, 16.0 / 9},
      {FrameAspect::landscape, "landscape", "Landscape", "rectangle", std::nullopt, 16.0 / 9},
      {FrameAspect::portrait, "portrait", "Portrait", "rectangle.portrait", 0.5625, 9.0 / 16},
      {FrameAspect::square, "square", "Square", "rectangle", 1.0, 1.0},
  };
  ASSERT_EQ(allFrameAspects.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allFrameAspects[i], c.aspect);  // the shape picker's order
    EXPECT_EQ(rawValue(c.aspect), c.raw);
    EXPECT_EQ(frameAspect(c.raw), c.aspect);
    EXPECT_EQ(label(c.aspect), c.label);
    EXPECT_EQ(symbolName(c.aspect), c.symbol);
    EXPECT_EQ(cameraAspectRatio(c.aspect), c.camera);
    EXPECT_DOUBLE_EQ(studioAspectRatio(c.aspect), c.studio);
    EXPECT_EQ(platform::Json(c.aspect), c.raw);
    EXPECT_EQ(platform::Json(c.raw).get<FrameAspect>(), c.aspect);
  }
  EXPECT_DOUBLE_EQ(studioAspectRatio(std::nullopt), 16.0 / 9);
}

TEST(FrameAspectTest, OnlyTheExactRawValuesAreAspects) {
  for (const char* raw : {"Portrait", "vertical", "", "square "}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(frameAspect(raw).has_value());
    EXPECT_ANY_THROW(platform::Json(raw).get<FrameAspect>());
  }
  EXPECT_ANY_THROW(platform::Json(3).get<FrameAspect>());
}

}  // namespace
}  // namespace recorder

namespace recorder {
namespace {

TEST(FrameAspectTest, StudioFrameIsTheLargestEvenCentredPartOfTheShape) {
  struct Case {
    platform::Size camera;
    std::optional<FrameAspect> aspect;
    platform::Size expected;
  } cases[] = {
      {{1920, 1080}, FrameAspect::portrait, {606, 1080}},  // 1080 × 0.5625 = 607.5
      {{1920, 1080}, FrameAspect::square, {1080, 1080}},
      {{1920, 1080}, FrameAspect::landscape, {1920, 1080}},
      {{1920, 1080}, std::nullopt, {1920, 1080}},
      {{640, 480}, FrameAspect::landscape, {640, 360}},
      {{640, 480}, FrameAspect::original, {640, 360}},
      {{1080, 1920}, FrameAspect::square, {1080, 1080}},
      {{3, 1}, FrameAspect::portrait, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera.width) + "x" + std::to_string(c.camera.height));
    EXPECT_EQ(studioFrameSize(c.camera, c.aspect), c.expected);
  }
}

}  // namespace
}  // namespace recorder
