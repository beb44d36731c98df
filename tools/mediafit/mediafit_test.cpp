#include <gtest/gtest.h>

#include <numbers>

#include "platform/core/data/json.h"
#include "platform/media/encode/movie_transcoder.h"
#include "tools/common/json_line.h"
#include "tools/mediafit/command_line.h"
#include "tools/mediafit/modes.h"
#include "tools/mediafit/probe.h"

namespace mediafit {
namespace {

using Mode = CommandLine::Mode;

TEST(MediafitCommandLineTest, ChoosesTheMode) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    const char* input;
    const char* output;
  } cases[] = {
      {{"mediafit"}, Mode::Usage, "", ""},
      {{"mediafit", "a.mov"}, Mode::Usage, "", ""},
      {{"mediafit", "a.mov", "--probe"}, Mode::Probe, "a.mov", ""},
      {{"mediafit", "a.mov", "--probe", "x"}, Mode::Probe, "a.mov", ""},
      {{"mediafit", "a.mov", "b.mov"}, Mode::Normalise, "a.mov", "b.mov"},
      {{"mediafit", "~/a.mov", "b.mp4"}, Mode::Normalise, "~/a.mov", "b.mp4"},
      {{"mediafit", "--conform", "a.mov", "b.mp4"}, Mode::Conform, "a.mov", "b.mp4"},
      {{"mediafit", "--conform", "a.mov"}, Mode::Normalise, "--conform", "a.mov"},
      {{"mediafit", "--mux", "v.mov", "a.wav", "o.mov"}, Mode::Mux, "v.mov", "o.mov"},
      {{"mediafit", "--mux", "v.mov", "a.wav"}, Mode::Normalise, "--mux", "v.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.output, c.output);
  }
  EXPECT_EQ(parseCommandLine({"mediafit", "--mux", "v.mov", "a.wav", "o.mov"}).audio, "a.wav");
}

TEST(MediafitCommandLineTest, FrameRate) {
  struct Case {
    std::vector<std::string> tail;
    int fps;
  } cases[] = {
      {{}, 30},
      {{"--fps", "24"}, 24},
      {{"--fps", "+24"}, 24},
      {{"--fps", "0"}, 30},
      {{"--fps", "-5"}, 30},
      {{"--fps", "121"}, 30},
      {{"--fps", "120"}, 120},
      {{"--fps", "1"}, 1},
      {{"--fps", "24.5"}, 30},
      {{"--fps", "word"}, 30},
      {{"--fps", ""}, 30},
      {{"--fps", " 24"}, 30},
      {{"--fps", "++24"}, 30},
      {{"--fps", "99999999999"}, 30},
      {{"--fps"}, 30},
      {{"--fps", "24", "--fps", "60"}, 24},
      {{"--fps", "x", "--fps", "60"}, 30},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"mediafit", "--conform", "a.mov", "b.mp4"};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(parseCommandLine(args).frameRate, c.fps);
  }
  // "--fps" before the mode's paths counts too.
  EXPECT_EQ(frameRateOf({"mediafit", "--conform", "--fps", "12", "b.mp4"}), 12);
}

constexpr uint32_t code(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

TEST(MediafitProbeTest, ReasonsSizeAndRotation) {
  using platform::TransferFunction;
  struct Case {
    const char* label;
    platform::VideoTrackInfo track;
    const char* line;
  } cases[] = {
      {"upright BT.709 H.264",
       {1920, 1080, {}, code("avc1"), TransferFunction::Other, false, 8},
       R"({"bits":8,"codec":"avc1","hdr":false,"height":1080,"needs":false,"ok":true,"reasons":[],"rotation":0,"width":1920})"},
      {"portrait phone",
       {1920, 1080, {0, 1, -1, 0, 1080, 0}, code("avc1"), TransferFunction::Other, false, 8},
       R"({"bits":8,"codec":"avc1","hdr":false,"height":1920,"needs":true,"ok":true,"reasons":["rotated 90°"],"rotation":90,"width":1080})"},
      {"minus 90",
       {320, 180, {0, -1, 1, 0, 0, 320}, code("avc1"), TransferFunction::Other, false, 8},
       R"({"bits":8,"codec":"avc1","hdr":false,"height":320,"needs":true,"ok":true,"reasons":["rotated -90°"],"rotation":-90,"width":180})"},
      {"horizontal flip",
       {320, 180, {-1, 0, 0, 1, 320, 0}, code("avc1"), TransferFunction::Other, false, 8},
       R"({"bits":8,"codec":"avc1","hdr":false,"height":180,"needs":true,"ok":true,"reasons":["rotated 180°","mirrored"],"rotation":180,"width":320})"},
      {"vertical flip",
       {320, 180, {1, 0, 0, -1, 0, 180}, code("avc1"), TransferFunction::Other, false, 8},
       R"({"bits":8,"codec":"avc1","hdr":false,"height":180,"needs":true,"ok":true,"reasons":["mirrored"],"rotation":0,"width":320})"},
      {"HLG BT.2020 10-bit HEVC",
       {3840, 2160, {}, code("hvc1"), TransferFunction::HLG, true, 10},
       R"({"bits":10,"codec":"hvc1","hdr":true,"height":2160,"needs":true,"ok":true,"reasons":["BT.2020 colour","HDR","10-bit"],"rotation":0,"width":3840})"},
      {"Dolby Vision without depth",
       {1920, 1080, {}, code("dvh1"), TransferFunction::PQ, false, std::nullopt},
       R"({"bits":10,"codec":"dvh1","hdr":true,"height":1080,"needs":true,"ok":true,"reasons":["Dolby Vision","HDR","10-bit"],"rotation":0,"width":1920})"},
      {"PQ 8-bit",
       {1920, 1080, {}, code("hvc1"), TransferFunction::PQ, false, 8},
       R"({"bits":8,"codec":"hvc1","hdr":true,"height":1080,"needs":true,"ok":true,"reasons":["HDR"],"rotation":0,"width":1920})"},
      {"no format, rotated",
       {320, 180, {0, 1, -1, 0, 180, 0}, std::nullopt, TransferFunction::HLG, true, 12},
       R"({"bits":8,"codec":"?","hdr":false,"height":320,"needs":true,"ok":true,"reasons":["rotated 90°"],"rotation":90,"width":180})"},
      {"unprintable code",
       {2, 2, {}, 0x80FF6101, TransferFunction::Other, false, 8},
       "{\"bits\":8,\"codec\":\"\u0080\u00FFa\\u0001\",\"hdr\":false,\"height\":2,\"needs\":false,\"ok\":true,"
       "\"reasons\":[],\"rotation\":0,\"width\":2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto text = tools::encodeLine(probeLine(probeOf(c.track)));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.line);
  }
  // 30°: the display size is the transformed size vector, rounded.
  const double r = std::numbers::pi / 6;
  Probe tilted = probeOf({100, 50, {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0}, code("avc1")});
  EXPECT_EQ(tilted.rotation, 30);
  EXPECT_EQ(tilted.w, 62);  // |100·0.866 − 50·0.5| = 61.6
  EXPECT_EQ(tilted.h, 93);  // |100·0.5 + 50·0.866| = 93.3
  EXPECT_EQ(tilted.reasons, std::vector<std::string>{"rotated 30°"});
}

TEST(MediafitModesTest, RatesAndBitRates) {
  struct RateCase {
    double nominal;
    int fps;
  } rates[] = {{29.97, 30}, {23.976, 24}, {0, 30}, {1, 30}, {1.2, 1}, {std::nan(""), 30}, {1e12, 240}, {60, 60}};
  for (const auto& c : rates) {
    SCOPED_TRACE(c.nominal);
    EXPECT_EQ(normaliseFrameRate(c.nominal), c.fps);
  }
  EXPECT_EQ(conformBitRate(1920, 1080, 30), 7'464'960);
  EXPECT_EQ(conformBitRate(640, 360, 30), 1'500'000);
}

TEST(MediafitModesTest, UprightFilters) {
  struct Case {
    platform::AffineTransform transform;
    const char* filter;
  } cases[] = {
      {{1, 0, 0, 1}, ""},
      {{0, 1, -1, 0}, "transpose=clock"},
      {{0, -1, 1, 0}, "transpose=cclock"},
      {{-1, 0, 0, -1}, "hflip,vflip"},
      {{-1, 0, 0, 1}, "hflip"},
      {{1, 0, 0, -1}, "vflip"},
      {{0, 1, 1, 0}, "transpose=cclock_flip"},   // (x, y) shown at (y, x)
      {{0, -1, -1, 0}, "transpose=clock_flip"},  // the other diagonal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(platform::uprightFilter(c.transform), c.filter);
  }
  EXPECT_EQ(
      platform::uprightFilter({0.5, std::sqrt(3.0) / 2, -std::sqrt(3.0) / 2, 0.5}).rfind("rotate=a=1.047197551", 0),
      0u);
}

}  // namespace
}  // namespace mediafit
