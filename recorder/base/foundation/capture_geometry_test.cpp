#include "recorder/base/foundation/capture_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace recorder {
namespace {

using platform::DisplayInfo;
using platform::Rect;

TEST(CaptureGeometryTest, ScalesTheDisplayBoundsAndTheCrop) {
  // The main display on the left, a second one of the same size on its right.
  const std::vector<DisplayInfo> displays{{.id = 10, .name = "LEFT", .bounds = {0, 0, 1280, 720}, .isMain = true},
                                          {.id = 20, .name = "RIGHT", .bounds = {1280, 0, 1280, 720}}};
  const Rect crop{100, 50, 640, 360};
  struct Case {
    const char* name;
    uint32_t id;
    double scale;
    std::optional<Rect> crop;
    Rect bounds, source;
  } cases[] = {
      {"crop on the main display", 10, 2, crop, {0, 0, 2560, 1440}, {200, 100, 1280, 720}},
      {"same crop on the right display", 20, 2, crop, {2560, 0, 2560, 1440}, {200, 100, 1280, 720}},
      {"whole right display", 20, 1, std::nullopt, {1280, 0, 1280, 720}, {0, 0, 1280, 720}},
      {"negative crop is normalised", 10, 2, Rect{740, 410, -640, -360}, {0, 0, 2560, 1440}, {200, 100, 1280, 720}},
      {"fractions are kept", 10, 1.5, Rect{0.5, 0, 3, 3}, {0, 0, 1920, 1080}, {0.75, 0, 4.5, 4.5}},
      {"unknown display", 999999, 2, std::nullopt, {}, {}},
      {"unknown display with a crop", 999999, 2, crop, {}, {200, 100, 1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureGeometry g(c.id, c.scale, c.crop, displays);
    EXPECT_EQ(g.displayID, c.id);
    EXPECT_EQ(g.scale, c.scale);
    EXPECT_EQ(g.displayBoundsPx, c.bounds);
    EXPECT_EQ(g.sourceRectPx, c.source);
  }
  EXPECT_EQ(CaptureGeometry(10, 1, std::nullopt, {}).displayBoundsPx, Rect{});
}

}  // namespace
}  // namespace recorder
