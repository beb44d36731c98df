#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/core/data/json.h"
#include "platform/media/image/scaler.h"
#include "tools/headfinder/command_line.h"
#include "tools/headfinder/frame_measures.h"
#include "tools/headfinder/smoothing.h"
#include "tools/headfinder/track_file.h"
#include "tools/headfinder/vision_step.h"

namespace headfinder {
namespace {

using platform::PixelBuffer;
using platform::PixelFormat;

// An NV12 frame with constant Y, Cb and Cr, with the region [x0, x1) × [y0, y1) set to other values.
platform::PixelBufferRef frameOf(int w, int h, uint8_t y, uint8_t cb, uint8_t cr) {
  auto f = PixelBuffer::make(PixelFormat::NV12, w, h);
  for (int row = 0; row < h; ++row) std::fill_n(f->data(0) + row * f->stride(0), w, y);
  for (int row = 0; row < (h + 1) / 2; ++row)
    for (int x = 0; x + 1 < w + 1; x += 2)
      f->data(1)[row * f->stride(1) + x] = cb, f->data(1)[row * f->stride(1) + x + 1] = cr;
  return f;
}

class FakeFaces : public platform::FaceDetector {
 public:
  std::vector<platform::FaceObservation> faces;
  std::vector<platform::FaceLandmarks> marks;
  size_t landmarkCalls = 0;
  std::vector<platform::FaceObservation> detectFaces(const PixelBuffer&) override { return faces; }
  std::vector<platform::FaceObservation> detectFacesNear(const PixelBuffer&,
                                                         const std::vector<platform::Rect>&) override {
    return faces;
  }
  std::vector<platform::FaceLandmarks> detectLandmarks(const PixelBuffer&,
                                                       const std::vector<platform::FaceObservation>& in) override {
    ++landmarkCalls;
    return std::vector<platform::FaceLandmarks>(marks.begin(), marks.begin() + std::min(marks.size(), in.size()));
  }
};
class FakeBodies : public platform::BodyDetector {
 public:
  std::vector<platform::BodyObservation> bodies;
  std::vector<platform::BodyObservation> detectBodies(const PixelBuffer&) override { return bodies; }
};

TEST(HeadfinderCommandLineTest, OptionsAndDecodeSizes) {
  EXPECT_FALSE(parseCommandLine({"headfinder"}));
  EXPECT_FALSE(parseCommandLine({"headfinder", "in.mov"}));
  struct Case {
    std::vector<std::string> tail;
    double fps, size;
  } cases[] = {{{}, 5, 1280},
               {{"--fps", "0"}, 5, 1280},
               {{"--fps", "-3"}, 5, 1280},
               {{"--fps", "abc"}, 5, 1280},
               {{"--fps", "60"}, 30, 1280},
               {{"--fps", "2.5"}, 2.5, 1280},
               {{"--fps"}, 5, 1280},
               {{"--size", "100"}, 5, 1280},
               {{"--size", "5000"}, 5, 3840},
               {{"--size", "320"}, 5, 320},
               {{"--fps", "7x"}, 5, 1280}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"headfinder", "in.mov", "out.json"};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    SCOPED_TRACE(testing::PrintToString(args));
    auto line = parseCommandLine(args);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fps, c.fps);
    EXPECT_EQ(line->decodeLong, c.size);
  }
  EXPECT_EQ(decodeSize(1920, 1080, 1280), std::make_pair(1280, 720));
  EXPECT_EQ(decodeSize(640, 360, 1280), std::make_pair(640, 360));
  EXPECT_EQ(decodeSize(1080, 1920, 1280), std::make_pair(720, 1280));
  EXPECT_EQ(decodeSize(1001, 1000, 1280), std::make_pair(1002, 1000));
  EXPECT_EQ(decodeSize(1920, 1080, 320), std::make_pair(320, 180));
}

TEST(HeadfinderVisionTest, ThresholdsAtTheirLimits) {
  FakeFaces faces;
  FakeBodies bodies;
  auto frame = frameOf(64, 64, 128, 128, 128);
  faces.faces = {{{0.1, 0.5, 0.2, 0.3}, 0.5f},   // confidence exactly 0.5: refused
                 {{0.1, 0.5, 0.2, 0.04}, 0.9f},  // height exactly 0.04: refused
                 {{0.2, 0.4, 0.3, 0.3}, 0.51f},  // accepted, widest (first of equal width)
                 {{0.6, 0.4, 0.3, 0.2}, 0.9f}};  // accepted, same width
  faces.marks = {{{{0, 0.2}, {0.5, 0.35}, {1, 0.2}}, {}}, {{{0, 0.1}, {1, 0.1}}, {{0, 0}, {0.5, 0.5}, {1, 0}}}};
  bodies.bodies = {
      {{0.1, 0.1, 0.3, 0.8}, 0.3f, true}, {{0.5, 0.2, 0.2, 0.5}, 0.31f, true}, {{0.1, 0.1, 0.2, 0.2}, 0.9f, false}};
  VisionResult r = visionStep(*frame, true, faces, bodies);
  ASSERT_EQ(r.persons.size(), 2u);
  EXPECT_DOUBLE_EQ(r.persons[0].x, 0.35);
  EXPECT_DOUBLE_EQ(r.persons[0].eyeY, 1 - (0.4 + 0.6 * 0.3));
  EXPECT_NEAR(r.persons[0].mouth, 0.15, 1e-12);
  EXPECT_EQ(r.persons[1].mouth, -1);  // inner lips with 2 points: not measured, outer lips not tried
  ASSERT_TRUE(r.face);
  EXPECT_DOUBLE_EQ(r.face->x, 0.35);
  EXPECT_DOUBLE_EQ(r.face->y, 1 - 0.55 + 0.15 * 0.3);
  ASSERT_EQ(r.bodies.size(), 2u);  // confidence exactly 0.3 is not enough
  EXPECT_EQ(r.bodies[0], (BodyRow{0.5, 0.2, 0.7, 0.7, 1}));
  EXPECT_EQ(r.bodies[1][4], 0);

  faces.faces.resize(2);  // none accepted: no landmarks asked, no persons, no main face
  const size_t calls = faces.landmarkCalls;
  r = visionStep(*frame, false, faces, bodies);
  EXPECT_TRUE(r.persons.empty());
  EXPECT_FALSE(r.face);
  EXPECT_TRUE(r.bodies.empty());  // bodies not wanted
  EXPECT_EQ(faces.landmarkCalls, calls);
}

TEST(HeadfinderVisionTest, MouthOpening) {
  using platform::FaceLandmarks;
  struct Case {
    const char* label;
    FaceLandmarks marks;
    std::optional<double> mouth;
  } cases[] = {
      {"no lips", {}, std::nullopt},
      {"inner lips", {{{0, 0.3}, {0.5, 0.42}, {1, 0.3}}, {{0, 0}, {0, 1}, {0, 0.5}}}, 0.12},
      {"inner lips with 2 points", {{{0, 0.3}, {1, 0.5}}, {{0, 0}, {0, 1}, {0, 0.5}}}, std::nullopt},
      {"outer lips only", {{}, {{0, 0.2}, {0.5, 0.5}, {1, 0.3}}}, 0.3},
      {"closed", {{{0, 0.3}, {0.5, 0.3}, {1, 0.3}}, {}}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = mouthOpen(c.marks);
    ASSERT_EQ(m.has_value(), c.mouth.has_value());
    if (m) {
      EXPECT_NEAR(*m, *c.mouth, 1e-12);
    }
  }
}

TEST(HeadfinderVisionTest, RegionMeanAndLookOnSyntheticFrames) {
  auto frame = frameOf(200, 100, 51, 102, 204);
  auto whole = regionMean(*frame, 0, 0, 1, 1);
  ASSERT_TRUE(whole);
  EXPECT_DOUBLE_EQ((*whole)[0], 0.2);
  EXPECT_DOUBLE_EQ((*whole)[1], 0.4);
  EXPECT_DOUBLE_EQ((*whole)[2], 0.8);
  // Bottom half brighter: the mean over rows 0…99 in steps of 6 (17 rows, 8 in the bottom half).
  for (int row = 50; row < 100; ++row) std::fill_n(frame->data(0) + row * frame->stride(0), 200, 255);
  auto split = regionMean(*frame, 0, 0, 1, 1);
  ASSERT_TRUE(split);
  EXPECT_NEAR((*split)[0], (9 * 51 + 8 * 255) / 17.0 / 255, 1e-12);
  // Clipped to the frame; 3 pixels or less across is nothing.
  EXPECT_TRUE(regionMean(*frame, -1, -1, 0.1, 0.1));
  EXPECT_TRUE(regionMean(*frame, 0, 0, 0.02, 0.5));       // columns 0…4
  EXPECT_FALSE(regionMean(*frame, 0, 0, 0.015, 0.5));     // columns 0…3
  EXPECT_FALSE(regionMean(*frame, 0.5, 0.99, 0.9, 1.5));  // clipped to 1 row
  auto gray = PixelBuffer::make(PixelFormat::BGRA, 8, 8);
  EXPECT_FALSE(regionMean(*gray, 0, 0, 1, 1));  // one plane only

  auto plain = frameOf(320, 180, 100, 120, 140);
  auto look = lookOf(*plain, {0.4, 0.5, 0.2, 0.2});
  ASSERT_EQ(look.size(), 6u);
  EXPECT_DOUBLE_EQ(look[0], 100 / 255.0);
  EXPECT_DOUBLE_EQ(look[5], 140 / 255.0);
  EXPECT_TRUE(lookOf(*plain, {0.4, 0.0, 0.2, 0.2}).empty());     // nothing below a face at the bottom
  EXPECT_EQ(lookOf(*plain, {0.4, 0.85, 0.2, 0.15}).size(), 6u);  // head clipped at the top
}

TEST(HeadfinderMeasuresTest, GridLumaAndCuts) {
  auto dark = frameOf(160, 90, 0, 128, 128), bright = frameOf(160, 90, 255, 128, 128);
  EXPECT_EQ(lumaGrid(*dark), std::vector<double>(144, 0.0));
  EXPECT_EQ(lumaGrid(*bright), std::vector<double>(144, 1.0));
  EXPECT_DOUBLE_EQ(meanLuma(*bright), 1.0);
  CutDetector cuts;
  cuts.addFrame(lumaGrid(*dark), 0);
  cuts.addFrame(lumaGrid(*dark), 33);
  cuts.addFrame(lumaGrid(*bright), 66.6);  // hard cut
  cuts.addFrame(lumaGrid(*dark), 100);     // and the next one too
  EXPECT_EQ(cuts.cuts(), (std::vector<int64_t>{67, 100}));
}

// A frame stored sideways is read in cells of the picture as shown: the same cells as the
// upright frame's, in another order.
TEST(HeadfinderMeasuresTest, GridOfASidewaysFrame) {
  auto upright = frameOf(160, 90, 0, 128, 128);
  for (int row = 0; row < 90; ++row)
    for (int x = 0; x < 160; ++x) upright->data(0)[row * upright->stride(0) + x] = uint8_t((row / 10) * 16 + x / 10);
  for (int rotation : {90, 270}) {
    SCOPED_TRACE(rotation);
    auto stored = PixelBuffer::make(PixelFormat::NV12, 90, 160);
    platform::turnPicture(*upright, *stored, 360 - rotation, false);  // shown `rotation` degrees turned back
    std::vector<double> a = lumaGrid(*upright), b = lumaGrid(*stored, true);
    ASSERT_EQ(b.size(), 144u);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

// Which search each sample gets: the whole frame first, after a cut and at the whole-frame
// interval (longer while a face is followed); near the latest faces for a second after them.
TEST(HeadfinderFaceTrailTest, WholeFrameOrNearTheLatestFaces) {
  class Recorder : public platform::FaceDetector {
   public:
    std::string searches;       // "W" whole frame, "N" near, "-" none
    std::vector<bool> present;  // per sample, whether the search finds a face
    std::vector<platform::FaceObservation> found() {
      const bool here = searches.size() <= present.size() && present[searches.size() - 1];
      return here ? std::vector<platform::FaceObservation>{{{0.4, 0.4, 0.2, 0.2}, 0.9f}}
                  : std::vector<platform::FaceObservation>{};
    }
    std::vector<platform::FaceObservation> detectFaces(const PixelBuffer&) override {
      searches += 'W';
      return found();
    }
    std::vector<platform::FaceObservation> detectFacesNear(const PixelBuffer&,
                                                           const std::vector<platform::Rect>& earlier) override {
      EXPECT_EQ(earlier.size(), 1u);
      searches += 'N';
      return found();
    }
    std::vector<platform::FaceLandmarks> detectLandmarks(const PixelBuffer&,
                                                         const std::vector<platform::FaceObservation>&) override {
      return {};
    }
  };
  struct Case {
    const char* label;
    std::string faces;  // per 200 ms sample: 'f' a face is there, '.' none, 'c' a face after a cut
    std::string searches;
  } cases[] = {
      {"a face all along", "ffffffffffffff", "WNNNNNNNNNWNNN"},
      {"no face", "..............", "W----W----W---"},
      {"a cut", "ffffcfffff", "WNNNWNNNNN"},
      {"a face lost for a while", "fff.......ffff", "WNNNNNNNW----W"},
      {"a face that comes in", "...fff", "W----W"},
  };
  auto frame = frameOf(64, 64, 128, 128, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder detector;
    FaceTrail trail(detector);
    for (char f : c.faces) detector.present.push_back(f != '.');
    for (size_t i = 0; i < c.faces.size(); ++i) {
      const size_t before = detector.searches.size();
      trail.nextSample(200.0 * i, c.faces[i] == 'c');
      trail.detectFaces(*frame);
      if (detector.searches.size() == before) detector.searches += '-';
    }
    EXPECT_EQ(detector.searches, c.searches);
  }
}

TEST(HeadfinderSmoothingTest, GapsWindowHoldAndSpot) {
  EXPECT_TRUE(smoothTrack({}, 5).empty());
  EXPECT_FALSE(spotOf({}));
  // fps 5: sigma 2.5, radius 8; the weights of a lone neighbour pair are exp(-1/12.5).
  std::vector<std::optional<double>> three = {1.0, 2.0, std::nullopt};
  EXPECT_NEAR(*gauss(three, 0, 2.5, 8), (1 + 2 * std::exp(-1 / 12.5)) / (1 + std::exp(-1 / 12.5)), 1e-12);
  EXPECT_FALSE(gauss(three, 2, 2.5, 8));
  EXPECT_EQ(median({0.4, 0.1, 0.3, 0.2}), 0.3);

  // Faces at samples 3 and 10 of 200 ms samples; a tiny sigma keeps the filled values visible.
  std::vector<Sample> samples;
  for (int i = 0; i < 17; ++i) samples.push_back({i * 200.0, std::nullopt, 0.5});
  samples[3].face = Face{0.2, 0.3, 0.25, 0.2};
  samples[10].face = Face{0.9, 0.3, 0.25, 0.2};
  const double tiny = 0.02;  // sigma 0.01: neighbours weigh nothing
  auto rows = smoothTrack(samples, tiny);
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[0].value.value()[0], 0.2);                   // leading gap of 600 ms: the first face
  EXPECT_NEAR(rows[4].value.value()[0], 0.3 - 0.015, 1e-12);  // interpolated, then held back
  EXPECT_NEAR(rows[16].value.value()[0], 0.885, 1e-12);       // trailing gap of 1200 ms: the last face, held
  EXPECT_EQ(rows[16].t, 3200);
  for (int i = 17; i < 20; ++i) samples.push_back({i * 200.0, std::nullopt, 0.5});
  rows = smoothTrack(samples, tiny);
  EXPECT_EQ(rows[11].value, std::nullopt);  // a trailing gap of 1800 ms stays empty

  // Exactly 1500 ms is filled, 1500.5 is not.
  std::vector<Sample> gap = {
      {0, Face{0.5, 0.5, 0.5, 0.2}, 0}, {750, std::nullopt, 0}, {1500, Face{0.5, 0.5, 0.5, 0.2}, 0}};
  EXPECT_TRUE(smoothTrack(gap, tiny)[1].value);
  gap[2].ms = 1500.5;
  EXPECT_FALSE(smoothTrack(gap, tiny)[1].value);

  // The hold: x 0.500 → 0.510 stays 0.5, → 0.520 writes 0.505; h 0.2 → 0.207 stays, → 0.21 moves.
  std::vector<Sample> moving = {
      {0, Face{0.5, 0, 0.4, 0.2}, 0}, {200, Face{0.51, 0, 0.4, 0.207}, 0}, {400, Face{0.52, 0, 0.4, 0.21}, 0}};
  rows = smoothTrack(moving, tiny);
  EXPECT_EQ(rows[1].value.value()[0], 0.5);
  EXPECT_EQ(rows[1].value.value()[2], 0.2);
  EXPECT_NEAR(rows[2].value.value()[0], 0.505, 1e-12);
  EXPECT_EQ(rows[2].value.value()[2], 0.21);

  std::vector<Sample> four;
  for (double x : {0.1, 0.2, 0.3, 0.4}) four.push_back({0, Face{x, x, x, x}, 0});
  EXPECT_EQ(spotOf(four)->x, 0.3);
}

TEST(HeadfinderTrackFileTest, EdgeEncodingAndEmptyRun) {
  std::vector<double> sums(57600, 0);
  sums[0] = 761;
  sums[1] = 765;
  sums[2] = 3000;
  std::string text = edgeB64(sums, 3);
  EXPECT_EQ(text.size(), 76800u);
  EXPECT_EQ(text.substr(0, 8), "/v//AAAA");          // 254 (253.67), 255, 255 (1000 capped), then zeros
  EXPECT_EQ(edgeB64(sums, 1).substr(0, 4), "////");  // the sums themselves, capped
  EXPECT_EQ(edgeB64(sums, 0), edgeB64(sums, 1));

  Analysis empty;
  empty.input = "/movies/Interview 2.mov";
  platform::Json track = trackFile(empty, 12);
  EXPECT_EQ(track.size(), 16u);
  EXPECT_EQ(track["source"], "Interview 2.mov");
  EXPECT_EQ(track["samples"], platform::Json::array());
  EXPECT_EQ(track["spot"], nullptr);
  EXPECT_EQ(track["faceShare"], 0.0);
  EXPECT_EQ(track["version"], 6);
  EXPECT_EQ(summaryLine(track)["samples"], 0);
}

}  // namespace
}  // namespace headfinder
