#include "recorder/core/take/filmstrip.h"
#include "platform/core/concurrency/background_work.h"
#include "platform/core/files/files.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace recorder {
namespace {

using platform::MediaTime;

std::vector<double> seconds(const std::vector<MediaTime>& times) {
  std::vector<double> s;
  for (auto t : times) {
    EXPECT_EQ(t.timescale(), 600);
    s.push_back(t.seconds());
  }
  return s;
}

TEST(FilmstripTest, SheetLayoutAndTileTimes) {
  struct Case {
    double duration;
    int count, cols, rows, width, height;
    std::vector<double> times;  // empty: not checked
    int64_t everyMs = 1000;
  } cases[] = {
      {0.5, 1, 1, 1, 160, 90, {0}},
      {2.0, 2, 2, 1, 320, 90, {0, 1}},
      {2.04, 3, 3, 1, 480, 90, {0, 1, 1.99}},
      {0.001, 1, 1, 1, 160, 90, {0}},
      {20.5, 21, 20, 2, 3200, 180, {}},
      {45, 45, 20, 3, 3200, 270, {}},
      // The longest take a tile a second fits: 727 rows of 90 pixels stay within JPEG's 65,500.
      {14540, 14540, 20, 727, 3200, 65430, {}},
      // Longer ones get a tile every few whole seconds.
      {14541, 7271, 20, 364, 3200, 32760, {}, 2000},
      {5 * 3600, 9000, 20, 450, 3200, 40500, {}, 2000},
      {4294967295.0, 14540, 20, 727, 3200, 65430, {}, 295390000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duration << " s");
    auto s = Filmstrip::sheet(c.duration);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.cols, c.cols);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.width(), c.width);
    EXPECT_EQ(s.height(), c.height);
    EXPECT_EQ(s.everyMs, c.everyMs);
    auto times = seconds(Filmstrip::tileTimes(c.duration));
    ASSERT_EQ(times.size(), static_cast<size_t>(c.count));
    if (!c.times.empty()) {
      EXPECT_EQ(times, c.times);
    }
    if (times.size() > 1) {
      EXPECT_EQ(times[1], c.everyMs / 1000.0);
    }
  }
  EXPECT_EQ(seconds(Filmstrip::tileTimes(20.5))[20], 20.0) << "tile 20 starts the second row at 20 s";
}

// A movie header claiming 2^32 - 1 s for a 2-second movie: the sheet is sized by the samples.
TEST(FilmstripTest, AHeaderClaimingMoreTimeThanTheMovieHoldsDoesNotSizeTheSheet) {
  testing_support::TempDir tmp{"orvanta-filmstrip-absurd"};
  const auto absurd = testing_support::absurdDurationMovie(tmp.path());

  const Filmstrip::Result r = Filmstrip::make(absurd, "Take_absurd", tmp.path());
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(platform::readFile(tmp.path() / "Take_absurd_filmstrip.json"),
            R"({"cols":2,"count":2,"everyMs":1000,"tileH":90,"tileW":160})");
}

// Frames whose red tells their second (20 a second) and whose green the time within it (200 a
// second), with a keyframe every 0.8 s: every tile shows a frame of its own second, at most half
// a second into it.
TEST(FilmstripTest, EachTileShowsItsOwnSecond) {
  const auto movie = testing_support::fixtureMovie(
      "filmstrip-clock.mov",
      "-f lavfi -i color=black:size=320x180:rate=30,format=gbrp,geq=r='20*floor(T)':g='200*(T-floor(T))':b=0 "
      "-t 6.2 -c:v libx264 -g 24 -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
  testing_support::TempDir tmp{"orvanta-filmstrip-clock"};
  const Filmstrip::Result r = Filmstrip::make(movie, "Take_clock", tmp.path());
  ASSERT_EQ(r.count, 7);
  // The sheet's pixels as RGB, decoded by ffmpeg.
  const std::string command = "ffmpeg -loglevel error -i '" + (tmp.path() / "Take_clock_filmstrip.jpg").string() +
                              "' -f rawvideo -pix_fmt rgb24 -";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  const size_t width = 7 * Filmstrip::kTileWidth;
  std::vector<uint8_t> rgb(width * Filmstrip::kTileHeight * 3);
  const size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
  ::pclose(pipe);
  ASSERT_EQ(got, rgb.size());
  for (int i = 0; i < r.count; ++i) {
    SCOPED_TRACE(testing::Message() << "tile " << i);
    const uint8_t* centre = rgb.data() + (Filmstrip::kTileHeight / 2 * width + i * Filmstrip::kTileWidth + 80) * 3;
    EXPECT_NEAR(centre[0], 20 * i, 8) << "red: the second";
    EXPECT_LE(centre[1], 100 + 12) << "green: at most half a second in";
  }
}

TEST(FilmstripTest, PosterCandidatesInOrderWithoutRepeats) {
  struct Case {
    double duration;
    std::vector<double> candidates;
  } cases[] = {
      {3, {2, 2.95, 1, 1.5, 0}},
      {10, {2, 4, 1, 8, 5, 0}},
      {0.04, {0}},
      {1.5, {1.45, 1, 0.75, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duration << " s");
    EXPECT_EQ(seconds(Filmstrip::posterCandidates(c.duration)), c.candidates);
  }
}

TEST(FilmstripTest, DescriptionAndTraceLine) {
  EXPECT_EQ(Filmstrip::description(45), R"({"cols":20,"count":45,"everyMs":1000,"tileH":90,"tileW":160})");
  EXPECT_EQ(Filmstrip::description(3), R"({"cols":3,"count":3,"everyMs":1000,"tileH":90,"tileW":160})");
  EXPECT_EQ(Filmstrip::description(9000, 2000), R"({"cols":20,"count":9000,"everyMs":2000,"tileH":90,"tileW":160})");
  Filmstrip::Result r{45, 217600, 98560, 850, 120, 2.0};
  EXPECT_EQ(
      Filmstrip::successLine("Take_2025-01-31-14.05.09", r, 990),
      "Filmstrip Take_2025-01-31-14.05.09: 45 tiles 212 KB in 850 ms, poster 96 KB @2.0s in 120 ms, total 990 ms");
  r.posterAtS = 0.45;
  EXPECT_NE(Filmstrip::successLine("T", r, 1).find(" @0.45s in "), std::string::npos);
}

TEST(FilmstripTest, LumaAndScaling) {
  struct Case {
    const char* name;
    uint8_t b, g, r;
    double luma;
  } cases[] = {{"black", 0, 0, 0, 0},
               {"white", 255, 255, 255, 1},
               {"green", 0, 255, 0, 0.7152},
               {"grey 16", 16, 16, 16, 16 / 255.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = platform::PixelBuffer::make(platform::PixelFormat::BGRA, 720, 1280);
    for (int y = 0; y < px->height(); ++y)
      for (int x = 0; x < px->width(); ++x) {
        uint8_t* p = px->data() + static_cast<size_t>(y) * px->stride() + x * 4;
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
      }
    EXPECT_NEAR(Filmstrip::luma(*px), c.luma, 1e-9);
    auto poster = Filmstrip::scaled(px, 1280);
    EXPECT_EQ(poster->width(), 1280);
    EXPECT_EQ(poster->height(), 2276);  // 1280 × 1280 / 720 = 2275.6
    EXPECT_EQ(Filmstrip::scaled(poster, 1280), poster) << "already that wide: the same picture";
  }
}

}  // namespace
}  // namespace recorder

TEST(FilmstripTest, BackgroundMakesCanBeAwaited) {
  const auto movie = testing_support::fixtureMovie(
      "filmstrip-background.mov", "-f lavfi -i testsrc2=size=320x180:rate=10 -t 2 -c:v libx264 -pix_fmt yuv420p");
  const auto dir = testing_support::scratchFolder() / "background";
  recorder::Filmstrip::makeInBackground(movie, "Take_bg", dir);
  ASSERT_TRUE(platform::BackgroundWork::shared().drain(std::chrono::seconds(120)));
  for (const char* suffix : {"_filmstrip.jpg", "_poster.jpg", "_filmstrip.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string("Take_bg") + suffix))) << suffix;
}
