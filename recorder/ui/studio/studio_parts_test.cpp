// Studio parts: talking points and their sidecar, the waking screen, the pills, the top bar's
// content and the style kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/studio/notes/studio_notes.h"
#include "recorder/ui/studio/pills/pill_components.h"
#include "recorder/ui/studio/style/studio_style.h"
#include "recorder/ui/studio/top_bar/studio_top_bar.h"
#include "recorder/ui/studio/waking/studio_waking.h"
#include "tests/support/temp_dir.h"

namespace recorder::studio {
namespace {

namespace fs = std::filesystem;
using Phase = RecorderController::Phase;
using namespace std::chrono_literals;

class RecordingAnalytics : public Analytics {
 public:
  void capture(const std::string& event, const AnalyticsProperties& properties) override {
    events.push_back({event, properties});
  }
  std::vector<std::pair<std::string, AnalyticsProperties>> events;
};

class StudioNotesTest : public ::testing::Test {
 protected:
  // The trace file's place is fixed at its first use in the process: one home serves the whole
  // program, and a test reads only what was traced since it began.
  static void SetUpTestSuite() {
    static testing_support::TempDir traceHome{"studio-trace-home"};
    setenv("HOME", traceHome.path().c_str(), 1);
    fs::create_directories(traceHome.path() / "Library" / "Logs");
  }
  void SetUp() override { tracedBefore = traced(); }
  std::string traced() {
    TraceFile::flush();
    const std::string all = fs::exists(TraceFile::url()) ? platform::readFile(TraceFile::url()) : "";
    return all.substr(std::min(all.size(), tracedBefore.size()));
  }
  std::string tracedBefore;

  testing_support::TempDir home{"studio-home"};
  testing_support::TempDir takes{"studio-takes"};
  platform::UserDefaults defaults{home.path() / "defaults.json"};
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  StudioNotes notes{defaults, analytics};
};

TEST(TalkingPointsTest, PointsFromText) {
  struct Case {
    const char* line;
    std::vector<std::string> points;
  } cases[] = {
      {"- First", {"First"}},
      {"", {}},
      {"  2) Second  ", {"Second"}},
      {"* ", {}},
      {"10. Third", {"Third"}},
      {"123. Fourth", {"123. Fourth"}},
      {"\u20223.Fifth", {"Fifth"}},
      {"\u2022 3.Fifth", {"3.Fifth"}},
      {"- 1. Intro", {"1. Intro"}},
      {"-1. Intro", {"Intro"}},
      {"7", {"7"}},
      {"\u0663) Arabic-Indic three", {"Arabic-Indic three"}},
      {"\u00a0\u2003 - spaced \u2003", {"spaced"}},
  };
  for (const auto& c : cases) EXPECT_EQ(StudioNotes::points(c.line), c.points) << c.line;
  // Every kind of line break splits; blank and bullet-only lines are dropped.
  EXPECT_EQ(StudioNotes::points("a\r\nb\rc\u2028d\u2029e\u0085f\x0bg\x0ch\n\n  \n \u2022 \n"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_TRUE(StudioNotes::points("").empty());
}

TEST_F(StudioNotesTest, StoredTextIndexClampAndMoves) {
  EXPECT_EQ(notes.text.get(), "");
  EXPECT_TRUE(notes.shown.get());  // no stored value: shown
  EXPECT_FALSE(notes.visible());
  EXPECT_FALSE(notes.currentPoint().has_value());

  notes.setText("one\ntwo\nthree");
  EXPECT_EQ(defaults.value("studioNotes")->get<std::string>(), "one\ntwo\nthree");
  notes.go(2);
  EXPECT_EQ(notes.index.get(), 2);
  EXPECT_TRUE(notes.beats().empty());  // not rolling: no beat
  EXPECT_FALSE(notes.nextPoint().has_value());
  for (int64_t target : {2, -1, 3}) notes.go(target);
  EXPECT_EQ(notes.index.get(), 2);
  notes.setText("one\ntwo");
  EXPECT_EQ(notes.index.get(), 1);
  EXPECT_EQ(notes.currentPoint(), std::optional<std::string>("two"));
  notes.setText("");
  EXPECT_EQ(notes.index.get(), 0);

  notes.setText("one");
  notes.setShown(false);
  EXPECT_FALSE(defaults.value("studioNotesShown")->get<bool>());
  EXPECT_FALSE(notes.visible());
  notes.go(0);
  StudioNotes reloaded(defaults, analytics);
  EXPECT_EQ(reloaded.text.get(), "one");
  EXPECT_FALSE(reloaded.shown.get());
}

TEST_F(StudioNotesTest, ASavedTakeGetsItsMarksAsItsSidecar) {
  notes.setText("- First\n  2) Second  \n10. Third");
  notes.phaseChanged(Phase::rolling, {.rollStartedAt = std::chrono::system_clock::now() - 1500ms});
  notes.go(2);
  notes.go(1);
  ASSERT_EQ(notes.beats().size(), 3u);
  EXPECT_EQ(notes.beats()[0], (StudioNotes::Beat{0, 0}));
  EXPECT_GE(notes.beats()[1].atMs, 1500);
  // The recorder asks for the sidecar as the take stops and saves it with the take's files.
  const std::optional<std::string> written = notes.takeSidecar();
  ASSERT_TRUE(written);
  const std::string base = "Take_2026-12-17-05.01.30";
  notes.phaseChanged(Phase::finalizing, {.baseName = base});
  EXPECT_FALSE(notes.takeSidecar());
  // Nothing is reported until the take is known to be saved.
  EXPECT_TRUE(analytics->events.empty());
  notes.phaseChanged(Phase::idle, {.savedBaseName = base});
  EXPECT_TRUE(fs::is_empty(takes.path())) << "the recorder writes the sidecar";
  auto json = platform::parseJson(*written);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)["version"], 1);
  EXPECT_EQ((*json)["points"], platform::Json::array({"First", "Second", "Third"}));
  ASSERT_EQ((*json)["beats"].size(), 3u);
  const char* expected[] = {"First", "Third", "Second"};
  const int64_t indexes[] = {0, 2, 1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*json)["beats"][i]["point"], expected[i]);
    EXPECT_EQ((*json)["beats"][i]["index"], indexes[i]);
  }
  EXPECT_EQ((*json)["beats"][0]["atMs"], 0);
  EXPECT_EQ((*json)["beats"][2]["atMs"].get<int64_t>() >= (*json)["beats"][1]["atMs"].get<int64_t>(), true);
  // Sorted keys, nothing else in the file.
  EXPECT_EQ(*written, platform::encodePretty(*json));
  EXPECT_NE(traced().find("studio: 3 talking-point marks saved for Take_2026-12-17-05.01.30"), std::string::npos);
  ASSERT_EQ(analytics->events.size(), 1u);
  EXPECT_EQ(analytics->events[0].first, "studio_notes_used");
  EXPECT_EQ(std::get<int64_t>(analytics->events[0].second.at("points")), 3);
  EXPECT_EQ(std::get<int64_t>(analytics->events[0].second.at("reached")), 3);
  // A saved take leaves the point where the speaker left it.
  EXPECT_EQ(notes.index.get(), 1);
  EXPECT_TRUE(notes.beats().empty());
  EXPECT_FALSE(notes.rolledAt().has_value());
}

TEST_F(StudioNotesTest, TakesWithoutMarksShortenedTextsAndCancels) {
  // Points hidden and never moved: no sidecar, nothing sent.
  notes.setText("a\nb");
  notes.setShown(false);
  notes.phaseChanged(Phase::rolling, {});
  EXPECT_FALSE(notes.takeSidecar());
  notes.phaseChanged(Phase::finalizing, {.baseName = "Take_hidden"});
  notes.phaseChanged(Phase::idle, {.savedBaseName = "Take_hidden"});
  EXPECT_TRUE(analytics->events.empty());

  // A beat past the end of a shortened text keeps its index with an empty point.
  notes.setShown(true);
  notes.phaseChanged(Phase::rolling, {});
  notes.go(1);
  notes.setText("a");
  auto json = platform::parseJson(notes.sidecar());
  EXPECT_EQ((*json)["beats"][1]["point"], "");
  EXPECT_EQ((*json)["beats"][1]["index"], 1);

  notes.phaseChanged(Phase::finalizing, {.baseName = "Take_x"});
  notes.phaseChanged(Phase::idle, {.savedBaseName = "Take_x"});
  ASSERT_EQ(analytics->events.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(analytics->events[0].second.at("reached")), 2);

  // A cancelled take resets the point at the next idle phase; without a roll nothing resets.
  notes.setText("a\nb\nc");
  notes.phaseChanged(Phase::rolling, {});
  notes.go(2);
  notes.phaseChanged(Phase::idle, {});
  EXPECT_EQ(notes.index.get(), 0);
  notes.go(2);
  notes.phaseChanged(Phase::warming, {});
  EXPECT_EQ(notes.index.get(), 2);
}

TEST_F(StudioNotesTest, ATakeThatFailsToSaveReportsNoMarks) {
  notes.setText("- Hook\n- Problem");
  const std::string earlier = "Take_2026-12-17-06.00.00", failed = "Take_2026-12-17-06.05.00";
  notes.phaseChanged(Phase::rolling, {});
  notes.go(1);
  notes.phaseChanged(Phase::finalizing, {.baseName = failed});
  EXPECT_TRUE(notes.sidecarPending());
  // The save failed: the recorder is idle again and its last saved take is an earlier one.
  notes.phaseChanged(Phase::idle, {.savedBaseName = earlier});
  EXPECT_FALSE(notes.sidecarPending());
  EXPECT_TRUE(analytics->events.empty());
  EXPECT_NE(traced().find("studio: " + failed + " was not saved; its talking-point marks are dropped"),
            std::string::npos);
  // The next take is unaffected.
  notes.phaseChanged(Phase::rolling, {});
  auto json = platform::parseJson(notes.takeSidecar().value_or(""));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)["beats"][0], platform::Json({{"atMs", 0}, {"index", 0}, {"point", "Hook"}}));
  notes.phaseChanged(Phase::finalizing, {.baseName = earlier});
  notes.phaseChanged(Phase::warming, {.savedBaseName = earlier});
  EXPECT_EQ(analytics->events.size(), 1u);
}

TEST(StudioWakingTest, TextsSymbolAndSlowThreshold) {
  const auto t0 = std::chrono::system_clock::now();
  struct Case {
    std::optional<std::string> note;
    std::string title, symbol, quick, slow;
  } cases[] = {
      {"Starting camera\u2026", "Starting camera", "video.fill", "One moment.",
       "Still starting. If it doesn't come up, pick another camera at the top."},
      {"Waking phone camera\u2026", "Waking phone camera", "iphone", "This takes a few seconds.",
       "Still connecting. Keep the phone close and on the same network as this computer."},
      {"WAKING PHONE CAMERA\u2026\u2026", "WAKING PHONE CAMERA", "iphone", "This takes a few seconds.",
       "Still connecting. Keep the phone close and on the same network as this computer."},
      {"Waking phone\u2026", "Waking phone", "video.fill", "One moment.",
       "Still starting. If it doesn't come up, pick another camera at the top."},
      {std::nullopt, "", "video.fill", "One moment.",
       "Still starting. If it doesn't come up, pick another camera at the top."},
  };
  for (const auto& c : cases) {
    StudioWaking w(c.note, t0);
    EXPECT_EQ(w.title(), c.title);
    EXPECT_EQ(w.symbol(), c.symbol);
    EXPECT_EQ(w.hint(false), c.quick);
    EXPECT_EQ(w.hint(true), c.slow);
  }
  StudioWaking w(std::string("Starting camera\u2026"), t0);
  EXPECT_FALSE(w.slow(t0 + 3999ms));
  EXPECT_TRUE(w.slow(t0 + 4000ms));
  w.setNote(std::string("Starting camera\u2026"), t0 + 10s);  // the same note: no restart
  EXPECT_EQ(w.shownAt(), t0);
  w.setNote(std::string("Waking phone camera\u2026"), t0 + 10s);
  EXPECT_EQ(w.shownAt(), t0 + 10s);
  EXPECT_FALSE(w.slow(t0 + 13s));

  // Rings: 64 points at opacity 0.22 at the start of a period, a third of a period apart.
  const auto reference = std::chrono::system_clock::from_time_t(978307200) + 24s;  // 10 whole periods
  EXPECT_NEAR(StudioWaking::ring(0, reference).diameter, 64, 1e-6);
  EXPECT_NEAR(StudioWaking::ring(0, reference).opacity, 0.22, 1e-9);
  EXPECT_NEAR(StudioWaking::ring(1, reference).diameter, 64 + 76.0 / 3, 1e-6);
  EXPECT_NEAR(StudioWaking::ring(0, reference + 1200ms).diameter, 102, 1e-3);
  EXPECT_NEAR(StudioWaking::sweep(100, 0).offset, -60, 1e-9);
  EXPECT_NEAR(StudioWaking::sweep(100, 2.2 - 1e-9).offset, 100, 1e-3);
}

TEST(StudioPillsTest, LabelTonesAndPanels) {
  struct Case {
    bool lit, hover, enabled;
    double background, foreground;
  } cases[] = {{false, false, true, 0.06, 0.75}, {false, true, true, 0.10, 0.95},  {true, false, true, 0.13, 0.95},
               {true, true, true, 0.17, 0.95},   {false, true, false, 0.06, 0.75}, {true, true, false, 0.13, 0.95}};
  for (const auto& c : cases) {
    PillLabel p{"mic.fill", "Mic", std::nullopt, c.lit, true};
    EXPECT_NEAR(p.backgroundOpacity(c.hover, c.enabled), c.background, 1e-9);
    EXPECT_NEAR(p.foregroundOpacity(c.hover, c.enabled), c.foreground, 1e-9);
  }
  PillLabel tinted{"x", "T", Rgb{1, 0, 0}, true, false};
  EXPECT_NEAR(tinted.backgroundOpacity(true, true), 0.27, 1e-9);
  EXPECT_EQ(tinted.foregroundOpacity(false, true), 1);
  EXPECT_EQ(PillLabel({"x", "T", std::nullopt, true, true}).chevronRotation(), M_PI);
  EXPECT_EQ(tinted.trailingPadding(), 11);

  PanelPill pill;
  pill.toggle();
  EXPECT_TRUE(pill.open());
  pill.setEnabled(false);
  EXPECT_FALSE(pill.open());
  pill.setEnabled(true);
  EXPECT_FALSE(pill.open());
  PanelRow unchecked{"USB Camera"};
  EXPECT_EQ(unchecked.checkOpacity(), 0);  // keeps its place, invisible

  EXPECT_EQ(StudioTopBar::notesPill("", true).title, "Points");
  EXPECT_FALSE(StudioTopBar::notesPill("  \n - \n", true).lit);
  auto three = StudioTopBar::notesPill("- First\n  2) Second  \n10. Third", true);
  EXPECT_EQ(three.title, "Points (3)");
  EXPECT_TRUE(three.lit);
  EXPECT_EQ(three.icon, "list.bullet");
  EXPECT_FALSE(StudioTopBar::notesPill("a\nb", false).lit);
  EXPECT_EQ(std::string(StudioTopBar::notesHelp()),
            "Talking points: a short list on the stage, near your camera. \u2190 \u2192 to move through them while you "
            "record");
}

CaptureDevice device(const std::string& id, const std::string& name) {
  CaptureDevice d;
  d.uniqueID = id;
  d.localizedName = name;
  return d;
}

TEST(StudioTopBarTest, ShapesAndDevicePills) {
  StudioTopBar bar;
  auto shapes = bar.shapeButtons();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_TRUE(shapes[0].on);
  EXPECT_EQ(shapes[0].help, "16:9, YouTube");
  EXPECT_EQ(shapes[1].help, "9:16, Instagram, TikTok");
  EXPECT_EQ(shapes[1].symbol, "rectangle.portrait");
  bar.shape = FrameAspect::square;  // set elsewhere: neither button is on
  EXPECT_FALSE(bar.shapeButtons()[0].on || bar.shapeButtons()[1].on);

  const std::vector<CaptureDevice> cameras{device("a", "Integrated Webcam"), device("b", "USB Camera")};
  auto byDefault = bar.cameraPill(cameras, std::string("b"));
  EXPECT_EQ(byDefault.label.title, "USB Camera");
  EXPECT_EQ(byDefault.help, "Camera: USB Camera");
  EXPECT_FALSE(byDefault.rows[0].checked);
  EXPECT_TRUE(byDefault.rows[1].checked);
  bar.cameraID = "unplugged";
  auto unplugged = bar.cameraPill(cameras, std::string("b"));
  EXPECT_EQ(unplugged.label.title, "Camera");
  EXPECT_EQ(unplugged.help, "Choose camera");
  EXPECT_FALSE(unplugged.rows[0].checked || unplugged.rows[1].checked);
  auto named = bar.cameraPill({device("c", "Camera")}, std::string("c"));
  EXPECT_EQ(named.help, "Choose camera");  // a device named like the fallback
  auto none = bar.microphonePill({}, std::nullopt);
  EXPECT_EQ(none.label.title, "Microphone");
  EXPECT_EQ(none.header, "Microphone");
  EXPECT_TRUE(none.empty);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.help, "Choose microphone");
  EXPECT_EQ(none.label.icon, "mic.fill");
  EXPECT_TRUE(none.label.chevron);

  bar.rolling = true;
  EXPECT_FALSE(bar.devicesEnabled());
  EXPECT_TRUE(bar.notesEnabled());
  bar.rolling = false;
  bar.finalizing = true;
  EXPECT_FALSE(bar.wholeBarEnabled());
  EXPECT_FALSE(bar.notesEnabled());
}

TEST(StudioStyleTest, SpringsButtonLooksAndTitleBar) {
  EXPECT_EQ(Springs::cell, (Spring{0.45, 520, 34}));
  EXPECT_EQ(Springs::crossfade, (Spring{0.8, 260, 34}));
  EXPECT_EQ(Springs::surface, (Spring{0.9, 420, 36}));
  EXPECT_EQ(Springs::pop, (Spring{0.7, 640, 22}));
  EXPECT_EQ(pressStyle(true, false), (ButtonLook{1, 1, 0}));
  EXPECT_EQ(pressStyle(false, false), (ButtonLook{0.6, 1, 0}));
  EXPECT_EQ(pressStyle(true, true), (ButtonLook{1, 0.96, 0}));
  EXPECT_EQ(menuRowStyle(true, false), (ButtonLook{1, 1, 0.07}));
  EXPECT_EQ(menuRowStyle(false, true), (ButtonLook{1, 0.98, 0}));
  EXPECT_EQ(BlurFade::of(true).blurRadius, 3);
  EXPECT_EQ(BlurFade::of(true).opacity, 0);
  EXPECT_EQ(BlurFade::of(true).offsetDown, 3);
  EXPECT_EQ(BlurFade::of(false).opacity, 1);

  struct Case {
    std::optional<std::string> setting;
    TitleBarAction action;
  } cases[] = {{std::nullopt, TitleBarAction::zoom},
               {std::string("none"), TitleBarAction::none},
               {std::string("minimize"), TitleBarAction::minimize},
               {std::string("toggle-maximize"), TitleBarAction::zoom},
               {std::string("lower"), TitleBarAction::zoom},
               {std::string("menu"), TitleBarAction::zoom},
               {std::string(""), TitleBarAction::zoom}};
  for (const auto& c : cases) EXPECT_EQ(titleBarAction(c.setting), c.action) << c.setting.value_or("(none)");
}

}  // namespace
}  // namespace recorder::studio
