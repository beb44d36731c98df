#include "platform/media/decode/frame_grabber.h"

#include <gtest/gtest.h>

#include "tests/support/media_fixtures.h"

namespace platform {
namespace {

int brightness(const PixelBuffer& px, int x, int y) {
  const uint8_t* p = px.data() + static_cast<size_t>(y) * px.stride() + x * 4;
  return (p[0] + p[1] + p[2]) / 3;
}

TEST(FrameGrabberTest, GivesTheFrameOnDisplayAtEachTimeInAnyOrder) {
  // Frames at 0, 0.1, …, 0.4 s.
  FrameGrabber grabber(testing_support::quarterTurnMovie(), {.toleranceAfter = MediaTime(1, 10)});
  ASSERT_TRUE(grabber.hasVideo());
  EXPECT_NEAR(grabber.duration().seconds(), 0.5, 0.01);
  struct Case {
    double at;
    std::optional<double> frame;
  } cases[] = {{0.35, 0.3}, {0.1, 0.1},   {0.15, 0.1},          {0.45, 0.4},
               {3.0, 0.4},  {-0.05, 0.0}, {-0.2, std::nullopt}, {0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at);
    auto image = grabber.imageAt(MediaTime::fromSeconds(c.at));
    ASSERT_EQ(image.has_value(), c.frame.has_value());
    if (image) {
      EXPECT_NEAR(image->actualTime.seconds(), *c.frame, 1e-3);
    }
  }
}

TEST(FrameGrabberTest, TakesAKeyframeShortlyAfterTheTimeInsteadOfTheFrameOnDisplay) {
  // 30 fps, keyframes at 0, 0.8, 1.6 and 2.4 s.
  const auto movie = testing_support::fixtureMovie(
      "keyframes-every-0.8s.mov",
      "-f lavfi -i testsrc2=size=320x180:rate=30 -t 3 -c:v libx264 -g 24 -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
  FrameGrabber grabber(movie, {.keyframeWithin = MediaTime(1, 2)});
  // In this order, so that pictures of either kind follow one another both ways.
  const std::pair<double, double> cases[] = {{1.2, 1.6}, {1.0, 1.0}, {1.3, 1.6}, {2.0, 2.4}, {0.1, 0.1}, {0.2, 0.2},
                                             {0.7, 0.8}, {0.0, 0.0}, {2.9, 2.9}, {0.8, 0.8}, {1.45, 1.6}};
  for (const auto& [at, frame] : cases) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    auto image = grabber.imageAt(MediaTime::fromSeconds(at));
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->actualTime.seconds(), frame, 1e-3);
  }
}

TEST(FrameGrabberTest, TurnsPicturesUprightAndFitsThemInTheMaximumSize) {
  struct Case {
    const char* name;
    FrameGrabber::Options options;
    int width, height;
    bool barAtBottom;  // the pattern's black left edge, turned a quarter counter-clockwise
  } cases[] = {
      {"upright", {}, 240, 320, true},
      {"upright and fitted", {.maximumWidth = 120, .maximumHeight = 1000}, 120, 160, true},
      {"as stored", {.appliesPreferredTrackTransform = false}, 320, 240, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameGrabber grabber(testing_support::quarterTurnMovie(), c.options);
    auto image = grabber.imageAt(MediaTime::zero());
    ASSERT_TRUE(image);
    const PixelBuffer& px = *image->pixels;
    EXPECT_EQ(px.format(), PixelFormat::BGRA);
    EXPECT_EQ(px.width(), c.width);
    EXPECT_EQ(px.height(), c.height);
    const int w = px.width(), h = px.height();
    if (c.barAtBottom) {
      EXPECT_LT(brightness(px, w / 2, h - 2), 40);
      EXPECT_GT(brightness(px, w / 2, 2), 100);
    } else {
      EXPECT_LT(brightness(px, 2, h / 2), 40);
      EXPECT_GT(brightness(px, w - 2, h / 2), 100);
    }
  }
}

}  // namespace
}  // namespace platform
