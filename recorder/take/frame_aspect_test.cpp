#include "recorder/take/frame_aspect.h"

#include <gtest/gtest.h>

#include "platform/core/json.h"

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
