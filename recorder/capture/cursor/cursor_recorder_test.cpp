#include "recorder/capture/cursor/cursor_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/capture/input/fake_input.h"
#include "platform/core/files/files.h"
#include "recorder/capture/cursor/cursor_render.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using platform::InputEvent;
using platform::MouseButton;
using Kind = InputEvent::Kind;

constexpr int64_t kRollNs = 5'000'000'000;  // the roll, 5 s on the host clock
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

InputEvent event(Kind kind, double tMs, platform::Point at, MouseButton button = MouseButton::None, double dx = 0,
                 double dy = 0) {
  InputEvent e;
  e.kind = kind;
  e.hostTimeNs = kRollNs + int64_t(std::llround(tMs * 1e6));
  e.location = at;
  e.button = button;
  e.deltaX = dx;
  e.deltaY = dy;
  return e;
}

platform::CursorImage solidCursor(int w, int h, uint32_t argb, platform::Point hot = {1, 1}) {
  platform::CursorImage image;
  image.width = w;
  image.height = h;
  image.hotSpot = hot;
  image.argb.assign(size_t(w) * h, argb);
  return image;
}

std::vector<uint8_t> fromBase64(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    buffer = buffer << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(buffer >> bits));
    }
  }
  return out;
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::vector<uint8_t>& png) {
  auto be = [&](size_t at) { return int(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]); };
  EXPECT_GE(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  return {be(16), be(20)};
}

struct Geometry {
  double scale = 1;
  platform::Rect displayBoundsPx{0, 0, 1280, 720};
  platform::Rect sourceRectPx{0, 0, 1280, 720};
};

struct Recording {
  std::vector<std::string> lines;
  CursorRecorder::Diagnostics diagnostics;
};

class CursorRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cursor-recorder-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts a recorder at the roll, posts `events`, stops it and reads the file back.
  Recording record(const std::vector<InputEvent>& events, const Geometry& g = {}) {
    const fs::path file = dir_ / "take_cursor.json";
    auto monitor = std::make_shared<platform::FakeInputMonitor>();
    Recording r;
    {
      CursorRecorder recorder(file, CaptureGeometry(1, g.scale, g.displayBoundsPx, g.sourceRectPx),
                              {monitor, pointer_});
      recorder.start(platform::MediaTime::fromNanoseconds(kRollNs));
      for (const auto& e : events) monitor->post(e);
      r.diagnostics = recorder.stop();
      EXPECT_FALSE(monitor->running());
    }
    std::istringstream in(platform::readFile(file));
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
  }

  fs::path dir_;
  std::shared_ptr<platform::FakePointerState> pointer_ = std::make_shared<platform::FakePointerState>();
};

TEST_F(CursorRecorderTest, MapsGlobalPointsToCaptureLocalPixels) {
  struct Row {
    const char* label;
    Geometry geometry;
    platform::Point at;  // global display space, points
    const char* xy;      // expected "xPx":…,"yPx":…
  };
  const Row rows[] = {
      {"whole main display", {}, {733.25, 40}, R"("xPx":733.25,"yPx":40.0)"},
      // A crop of (100, 50, 640, 360) points at scale 2 on a display left of the main one.
      {"crop at scale 2, display at -1280",
       {2, {-2560, 0, 2560, 1440}, {200, 100, 1280, 720}},
       {-1180, 60},
       R"("xPx":0.0,"yPx":20.0)"},
      {"display below the main one",
       {1, {0, 720, 1920, 1080}, {0, 0, 1920, 1080}},
       {10.5, 730.5},
       R"("xPx":10.5,"yPx":10.5)"},
      {"outside the crop stays unclamped",
       {1, {0, 0, 1280, 720}, {100, 50, 640, 360}},
       {20, 900},
       R"("xPx":-80.0,"yPx":850.0)"},
      {"on another display", {1, {1280, 0, 1280, 720}, {0, 0, 1280, 720}}, {5, 5}, R"("xPx":-1275.0,"yPx":5.0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto r = record({event(Kind::Move, 12, row.at)}, row.geometry);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], std::string(R"({"tMs":12.0,)") + row.xy + R"(,"space":"capture-local-v2","kind":"move"})");
  }
}

TEST_F(CursorRecorderTest, WritesEachPointerEventKindWithItsKeysInOrder) {
  pointer_->setLocation(platform::Point{1, 2});
  auto r = record({
      event(Kind::Move, 1, {3, 4}),
      event(Kind::ButtonDown, 2, {3, 4}, MouseButton::Left),
      event(Kind::ButtonUp, 3, {3, 4}, MouseButton::Left),
      event(Kind::ButtonDown, 4, {3, 4}, MouseButton::Right),
      event(Kind::ButtonUp, 5, {3, 4}, MouseButton::Right),
      event(Kind::ButtonDown, 6, {3, 4}, MouseButton::Middle),
      event(Kind::ButtonUp, 7, {3, 4}, MouseButton::Other),
      event(Kind::KeyDown, 8, {3, 4}),
      event(Kind::Scroll, 9, {3, 4}, MouseButton::None, -2.5, 10),
  });
  const std::vector<std::string> expected = {
      R"({"tMs":0.0,"xPx":1.0,"yPx":2.0,"space":"capture-local-v2","kind":"move"})",
      R"({"tMs":1.0,"xPx":3.0,"yPx":4.0,"space":"capture-local-v2","kind":"move"})",
      R"({"tMs":2.0,"xPx":3.0,"yPx":4.0,"space":"capture-local-v2","kind":"down","button":0})",
      R"({"tMs":3.0,"xPx":3.0,"yPx":4.0,"space":"capture-local-v2","kind":"up","button":0})",
      R"({"tMs":4.0,"xPx":3.0,"yPx":4.0,"space":"capture-local-v2","kind":"down","button":2})",
      R"({"tMs":5.0,"xPx":3.0,"yPx":4.0,"space":"capture-local-v2","kind":"up","button":2})",
      R"({"tMs":9.0,"xPx":3.0,"yPx":4.0,"space":"capture-local-v2","kind":"scroll","deltaX":-2.5,"deltaY":10.0})",
  };
  ASSERT_EQ(r.lines.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()), expected);
  EXPECT_EQ(r.diagnostics.eventCount, 7);
  EXPECT_EQ(r.diagnostics.durationSeconds, 0.009);
  EXPECT_EQ(r.diagnostics.firstEventOffsetMs, 0.0);
}

TEST_F(CursorRecorderTest, PrintsShortestRoundTripNumbers) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {0, "0.0"},
      {1512, "1512.0"},
      {733.25, "733.25"},
      {-3.5, "-3.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.000015, "1.5e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {-2.5e300, "-2.5e+300"},
      {123456.789, "123456.789"},
  };
  std::vector<InputEvent> events;
  for (const auto& row : rows) events.push_back(event(Kind::Move, 1, {row.value, 0}));
  auto r = record(events, {1, {0, 0, 0, 0}, {0, 0, 0, 0}});
  ASSERT_EQ(r.lines.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_NE(r.lines[i + 1].find(std::string("\"xPx\":") + rows[i].text + ","), std::string::npos) << r.lines[i + 1];
    EXPECT_EQ(nlohmann::json::parse(r.lines[i + 1])["xPx"].get<double>(), rows[i].value);
  }
}

TEST_F(CursorRecorderTest, FloorsTimesAtZeroAndDropsNonFiniteRecords) {
  auto r = record({
      event(Kind::Move, -250, {1, 1}),  // before the roll
      event(Kind::Move, 0.125, {kNaN, 1}),
      event(Kind::Move, 0.25, {1, kInf}),
      event(Kind::Scroll, 0.5, {1, 1}, MouseButton::None, kNaN, 1),
      event(Kind::Scroll, 0.75, {1, 1}, MouseButton::None, 1, -kInf),
      event(Kind::Move, 1234.25, {2, 2}),
  });
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[1], R"({"tMs":0.0,"xPx":1.0,"yPx":1.0,"space":"capture-local-v2","kind":"move"})");
  EXPECT_EQ(nlohmann::json::parse(r.lines[2])["tMs"].get<double>(), 1234.25);
  EXPECT_EQ(r.diagnostics.eventCount, 2);
  EXPECT_EQ(r.diagnostics.firstEventOffsetMs, 0.0);
  EXPECT_DOUBLE_EQ(r.diagnostics.durationSeconds, 1.23425);
}

TEST_F(CursorRecorderTest, MetaLineComesFirstWithSizeAndScale) {
  struct Row {
    const char* label;
    Geometry geometry;
    double widthPt;
  };
  const Row rows[] = {
      {"scale 2 crop", {2, {0, 0, 2560, 1440}, {200, 100, 1280, 720}}, 640},
      {"scale below 0.01 counts as 0.01", {0.001, {0, 0, 10, 10}, {0, 0, 10, 10}}, 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto r = record({}, row.geometry);
    ASSERT_EQ(r.lines.size(), 1u);
    auto meta = nlohmann::json::parse(r.lines[0]);
    EXPECT_EQ(meta, (nlohmann::json{{"kind", "meta"},
                                    {"version", 3},
                                    {"tMs", 0},
                                    {"widthPx", row.geometry.sourceRectPx.width},
                                    {"heightPx", row.geometry.sourceRectPx.height},
                                    {"widthPt", row.widthPt},
                                    {"scale", row.geometry.scale}}));
    EXPECT_EQ(r.diagnostics.eventCount, 0);
    EXPECT_FALSE(r.diagnostics.firstEventOffsetMs);
  }
}

TEST_F(CursorRecorderTest, GivesEachLookAnIdAndStoresItsImageOnce) {
  const auto arrow = solidCursor(16, 16, 0xff000000, {1, 1});
  const auto text = solidCursor(8, 16, 0x80808080, {4, 8});
  pointer_->setLocation(platform::Point{0, 0});
  // One look per check: at 0 (start), 150, 300 and 450 ms; checks at 40 and 200 ms are throttled.
  pointer_->setCursors({arrow, text, arrow, arrow});
  auto r = record({
      event(Kind::Move, 40, {0, 0}),
      event(Kind::Move, 150, {0, 0}),
      event(Kind::Move, 200, {0, 0}),
      event(Kind::Move, 300, {0, 0}),
      event(Kind::Move, 450, {0, 0}),
  });
  std::vector<nlohmann::json> shapes;
  for (const auto& line : r.lines) {
    auto j = nlohmann::json::parse(line);
    if (j["kind"] == "shape") shapes.push_back(j);
  }
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0]["id"], 1);
  EXPECT_EQ(shapes[0]["tMs"], 0.0);
  EXPECT_EQ(shapes[0]["hotX"], 1.0);
  EXPECT_EQ(shapes[0]["w"], 16.0);
  EXPECT_EQ(pngSize(fromBase64(shapes[0]["png"])), std::make_pair(64, 64));
  EXPECT_EQ(shapes[1]["id"], 2);
  EXPECT_EQ(shapes[1]["tMs"], 150.0);
  EXPECT_EQ(shapes[1]["hotY"], 8.0);
  EXPECT_EQ(pngSize(fromBase64(shapes[1]["png"])), std::make_pair(32, 64));
  EXPECT_EQ(shapes[2], (nlohmann::json{{"kind", "shape"}, {"tMs", 300.0}, {"id", 1}}));
  // The shape line precedes the event line that triggered the check.
  EXPECT_EQ(nlohmann::json::parse(r.lines[2])["kind"], "shape");
  EXPECT_EQ(r.diagnostics.eventCount, 6);
}

TEST_F(CursorRecorderTest, ImagesTooLargeToEnlargeAreStoredAsTheyAre) {
  struct Row {
    const char* label;
    int widthPx;
    double scale;
    std::pair<int, int> pngSize;
  };
  const Row rows[] = {
      {"255.5 points enlarge to 1022 pixels", 511, 2, {1022, 4}},
      {"256 points would be 1024 pixels", 512, 2, {512, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto image = solidCursor(row.widthPx, 2, 0xffffffff, {0, 0});
    image.scale = row.scale;
    pointer_->setCursors({image});
    auto r = record({});
    ASSERT_EQ(r.lines.size(), 2u);
    auto shape = nlohmann::json::parse(r.lines[1]);
    EXPECT_EQ(pngSize(fromBase64(shape["png"])), row.pngSize);
  }
}

TEST(CursorRenderTest, EnlargesFourfoldWithinTheSizeLimits) {
  struct Row {
    const char* label;
    platform::Size size;
    std::optional<std::pair<int, int>> pixels;
  };
  const Row rows[] = {
      {"rounds halves away from zero", {2.625, 0.375}, std::make_pair(11, 2)},
      {"below one pixel", {0.1, 4}, std::nullopt},
      {"1023 is allowed", {255.75, 1}, std::make_pair(1023, 4)},
      {"1024 is not", {1, 256}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto out = CursorRender::hiRes(solidCursor(2, 2, 0xff102030), row.size);
    ASSERT_EQ(out.has_value(), row.pixels.has_value());
    if (!out) continue;
    EXPECT_EQ(std::make_pair(out->width, out->height), *row.pixels);
    // A solid image stays solid: filtering never darkens or fades it.
    for (uint32_t p : out->argb) ASSERT_EQ(p, 0xff102030u);
  }
}

TEST_F(CursorRecorderTest, EventsThatNeverReachTheFileAreNotCounted) {
  const std::filesystem::path files[] = {dir_ / "missing" / "c.json", "/dev/full"};
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    auto monitor = std::make_shared<platform::FakeInputMonitor>();
    pointer_->setLocation(platform::Point{1, 1});
    CursorRecorder recorder(file, CaptureGeometry(1, 1, {0, 0, 10, 10}, {0, 0, 10, 10}), {monitor, pointer_});
    recorder.start(platform::MediaTime::fromNanoseconds(kRollNs));
    monitor->post(event(Kind::Move, 5, {2, 2}));
    auto d = recorder.stop();
    EXPECT_EQ(d.eventCount, 0);
    EXPECT_EQ(d.durationSeconds, 0);
    EXPECT_FALSE(d.firstEventOffsetMs);
  }
}

TEST_F(CursorRecorderTest, InputEventsThatCannotBeReadOrStopAreTraced) {
  struct Row {
    const char* name;
    bool startFails;
    const char* line;
  } rows[] = {
      {"no input events at all", true,
       "[recorder] Cursor: input events unavailable; the cursor track has no pointer events\n"},
      {"display connection lost", false,
       "[recorder] Cursor: input events stopped (the display connection was lost); the cursor track ends here\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto monitor = std::make_shared<platform::FakeInputMonitor>();
    monitor->startFails = row.startFails;
    CursorRecorder recorder(dir_ / "traced_cursor.json", CaptureGeometry(1, 1, {0, 0, 10, 10}, {0, 0, 10, 10}),
                            {monitor, pointer_});
    ::testing::internal::CaptureStderr();  // the trace's lines go there too
    recorder.start(platform::MediaTime::fromNanoseconds(kRollNs));
    monitor->lose("the display connection was lost");
    recorder.stop();
    const std::string traced = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(traced.find(row.line), std::string::npos) << traced;
  }
}

}  // namespace
}  // namespace recorder
