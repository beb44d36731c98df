#include "recorder/base/foundation/sync_manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "recorder/base/foundation/capture_geometry.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

using platform::Json;

// A screen take with camera and microphone, as the finalisation fills it.
SyncManifest cameraTake() {
  SyncManifest m;
  m.baseName = "Take_2026-03-01-10.15.42";
  m.generatedAtISO8601 = "2026-03-01T09:15:52Z";
  m.screenFileName = m.baseName + ".mov";
  m.webcamFileName = m.baseName + "_webcam.mov";
  m.cursorFileName = m.baseName + "_cursor.json";
  m.takeStartMonotonicNs = 18'446'744'073'709'551'000ull;
  m.screenAudioStartMs = 12.5;
  m.screenSessionStartSeconds = 5123.25;
  m.webcamSessionStartSeconds = 5123.25;
  m.durationMs = 10000;
  m.screenDiagnostics = {600, 2, 0, 0, 0};
  m.webcamDiagnostics = SyncManifest::Diagnostics{300, 0, 1, 0, 0};
  m.cursorDiagnostics = {"recorded", 42, 9.5, 120.0};
  m.cursorCapture =
      SyncManifest::CursorCapture::from(CaptureGeometry(69, 2.0, {2560, 0, 2560, 1440}, {200, 100, 1280, 720}));
  m.speed = {850.0, 412, 1300.0};
  SyncManifest::Capture capture;
  capture.camera = SyncManifest::Capture::Device{"Cam", "UVC", "Acme", "video4linux", "usb", 1280, 720, 30.0, {}, {}};
  capture.microphone = SyncManifest::Capture::Device{"Mic", "USB", "Acme", "pulse", "usb", {}, {}, {}, 10.7, 48000.0};
  capture.cameraFrameAgeMs = SyncManifest::Capture::Age{300, 35.2, 30.1, 50.9};
  capture.micBufferAgeMs = SyncManifest::Capture::Age{500, 20.1, 10.0, 30.0};
  capture.cameraMinusMicAgeMs = 15.1;
  m.capture = capture;
  m.signalsFileName = m.baseName + "_signals.json";
  m.signalCount = 7;
  return m;
}

std::vector<std::string> keysInFileOrder(const std::string& text) {
  // Top-level keys sit at the first indentation level of the pretty form.
  std::vector<std::string> keys;
  size_t pos = 0;
  while ((pos = text.find("\n  \"", pos)) != std::string::npos) {
    size_t start = pos + 4, end = text.find('"', start);
    keys.push_back(text.substr(start, end - start));
    pos = end;
  }
  return keys;
}

TEST(SyncManifestTest, WritesSortedKeysWithTheirJsonTypesAndNoNull) {
  const std::string text = cameraTake().encoded();
  EXPECT_EQ(text.find("null"), std::string::npos);
  const std::vector<std::string> expected = {"baseName",
                                             "capture",
                                             "cursorCapture",
                                             "cursorDiagnostics",
                                             "cursorFileName",
                                             "cursorOffsetMs",
                                             "durationMs",
                                             "generatedAtISO8601",
                                             "recorder",
                                             "screenAudioStartMs",
                                             "screenDiagnostics",
                                             "screenFileName",
                                             "screenSessionStartSeconds",
                                             "signalCount",
                                             "signalsFileName",
                                             "speed",
                                             "takeStartMonotonicNs",
                                             "version",
                                             "videoStartOffsetMs",
                                             "webcamDiagnostics",
                                             "webcamFileName",
                                             "webcamOffsetFromScreenMs",
                                             "webcamSessionStartSeconds"};
  EXPECT_EQ(keysInFileOrder(text), expected);

  Json j = Json::parse(text);
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["recorder"], "reelhouse-recorder");
  EXPECT_TRUE(j["takeStartMonotonicNs"].is_number_unsigned());
  EXPECT_EQ(j["takeStartMonotonicNs"].get<uint64_t>(), 18'446'744'073'709'551'000ull);
  EXPECT_TRUE(j["screenDiagnostics"]["frameCount"].is_number_integer());
  for (const char* zero : {"videoStartOffsetMs", "cursorOffsetMs", "webcamOffsetFromScreenMs"}) EXPECT_EQ(j[zero], 0);
  const Json& cc = j["cursorCapture"];
  EXPECT_TRUE(cc["displayID"].is_string());
  EXPECT_EQ(cc["displayID"], "69");
  EXPECT_EQ(cc["hideNativeCursorInCapture"], true);
  EXPECT_EQ(cc["sourceRectPx"], (Json{{"x", 200.0}, {"y", 100.0}, {"width", 1280.0}, {"height", 720.0}}));
  EXPECT_EQ(cc["displayBoundsPx"]["x"], 2560.0);
  EXPECT_EQ(j["capture"]["microphone"].count("width"), 0u);
  EXPECT_EQ(j["capture"]["camera"]["fps"], 30.0);
  EXPECT_EQ(j["signalCount"], 7);
}

TEST(SyncManifestTest, OptionalKeysFollowWhatTheTakeHad) {
  struct Case {
    const char* name;
    std::function<void(SyncManifest&)> change;
    std::set<std::string> present, absent;
  } cases[] = {
      {"never had a camera writer",
       [](SyncManifest& m) {
         m.webcamFileName.reset();
         m.webcamSessionStartSeconds.reset();
         m.webcamDiagnostics.reset();
       },
       {},
       {"webcamFileName", "webcamSessionStartSeconds", "webcamDiagnostics"}},
      {"camera movie failed to finish",
       [](SyncManifest& m) {
         m.webcamFileName.reset();
         m.webcamSessionStartSeconds.reset();
       },
       {"webcamDiagnostics"},
       {"webcamFileName", "webcamSessionStartSeconds"}},
      {"screen take without camera, microphone or audio",
       [](SyncManifest& m) {
         m.capture.reset();
         m.screenAudioStartMs.reset();
       },
       {},
       {"capture", "mode", "screenAudioStartMs"}},
      {"studio take without a device report",
       [](SyncManifest& m) {
         m.mode = "studio";
         m.capture = SyncManifest::Capture{};
         m.cursorDiagnostics = {};
       },
       {"mode", "capture"},
       {}},
      {"no signals file", [](SyncManifest& m) { m.signalsFileName.reset(); }, {}, {"signalsFileName", "signalCount"}},
      {"signals file with no lines",
       [](SyncManifest& m) { m.signalCount = 0; },
       {"signalsFileName", "signalCount"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncManifest m = cameraTake();
    c.change(m);
    const std::string text = m.encoded();
    EXPECT_EQ(text.find("null"), std::string::npos);
    Json j = Json::parse(text);
    for (const auto& k : c.present) EXPECT_TRUE(j.contains(k)) << k;
    for (const auto& k : c.absent) EXPECT_FALSE(j.contains(k)) << k;
  }
  SyncManifest studio = cameraTake();
  studio.mode = "studio";
  studio.capture = SyncManifest::Capture{};
  studio.cursorDiagnostics = {};
  Json j = Json::parse(studio.encoded());
  EXPECT_EQ(j["capture"], Json::object());
  EXPECT_EQ(j["cursorDiagnostics"], (Json{{"captureState", "recorded"}, {"eventCount", 0}, {"durationSeconds", 0.0}}));
}

TEST(SyncManifestTest, NonFiniteNumbersAreRefusedAndLeaveTheFileAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(SyncManifest&)> change;
  } cases[] = {
      {"duration", [](SyncManifest& m) { m.durationMs = std::nan(""); }},
      {"optional offset", [&](SyncManifest& m) { m.screenAudioStartMs = -inf; }},
      {"nested age", [&](SyncManifest& m) { m.capture->micBufferAgeMs->meanMs = inf; }},
      {"speed", [](SyncManifest& m) { m.speed.transcriptTailMs = std::nan(""); }},
  };
  testing_support::TempDir tmp("orvanta-manifest");
  const std::filesystem::path& dir = tmp.path();
  const auto file = dir / "Take_x_sync.json";
  cameraTake().write(file);
  const std::string good = platform::readFile(file);
  EXPECT_EQ(good, cameraTake().encoded());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncManifest m = cameraTake();
    c.change(m);
    EXPECT_THROW(m.encoded(), platform::Error);
    EXPECT_THROW(m.write(file), platform::Error);
    EXPECT_EQ(platform::readFile(file), good);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(SyncManifestTest, MonotonicNanosecondsRoundAndNeverGoNegative) {
  using platform::MediaTime;
  struct Case {
    MediaTime t;
    uint64_t ns;
  } cases[] = {
      {MediaTime::fromNanoseconds(5'123'250'000'000), 5'123'250'000'000},
      {MediaTime(1, 3), 333'333'333},
      {MediaTime(3, 2'000'000'000), 2},  // 1.5 ns: halves away from zero
      {MediaTime(-5, 1), 0},
      {MediaTime::invalid(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.description());
    EXPECT_EQ(SyncManifest::monotonicNs(c.t), c.ns);
  }
}

}  // namespace
}  // namespace recorder
