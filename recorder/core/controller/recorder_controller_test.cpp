#include "recorder/core/controller/recorder_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/files/files.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/core/controller/testing/controller_fixture.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

using Phase = RecorderController::Phase;
using Settings = RecorderController::Settings;
using testing::ControllerFixture;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(ControllerSettingsTest, DefaultsRoundTripAndWholeRecordRejection) {
  const Settings defaults;
  EXPECT_TRUE(defaults.camera && defaults.microphone && !defaults.systemAudio);
  EXPECT_FALSE(defaults.displayID || defaults.cameraID || defaults.microphoneID || defaults.studioAspect ||
               defaults.hideOtherApps);
  EXPECT_EQ(nlohmann::json::parse(defaults.encode()),
            nlohmann::json::parse(R"({"camera":true,"microphone":true,"systemAudio":false})"));

  Settings full{false, true, true, 4294967295u, "cam", "mic", FrameAspect::portrait, true};
  EXPECT_EQ(Settings::decode(full.encode()), full);

  struct Row {
    const char* json;
    bool readable;
  };
  const Row rows[] = {
      {R"({"camera":false,"microphone":true,"systemAudio":true,"studioAspect":"square"})", true},
      {R"({"camera":true,"microphone":true})", false},                       // required key missing
      {R"({"camera":"yes","microphone":true,"systemAudio":false})", false},  // wrong type
      {R"({"camera":true,"microphone":true,"systemAudio":false,"studioAspect":"round"})", false},
      {R"({"camera":true,"microphone":true,"systemAudio":false,"displayID":-1})", false},
      {R"({"camera":true,"microphone":true,"systemAudio":false,"displayID":4294967296})", false},
      {R"({"camera":true,"microphone":true,"systemAudio":false,"cameraID":3})", false},
      {R"([true])", false},
      {R"(not json)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(Settings::decode(row.json).has_value(), row.readable);
  }

  // A stored record that fails to decode is dropped whole: every field is the default.
  testing_support::TempDir tmp("orvanta-settings");
  platform::UserDefaults store(tmp.path() / "defaults.json");
  store.set("recorderSettings", std::string(R"({"camera":false,"microphone":false,"cameraID":"x"})"));
  EXPECT_EQ(Settings::load(store), Settings{});
  // Without a camera on the computer the default leaves it off; a stored choice stays as stored.
  Settings cameraOff;
  cameraOff.camera = false;
  EXPECT_EQ(Settings::load(store, false), cameraOff);
  full.save(store);
  EXPECT_EQ(Settings::load(store, false), full);
  EXPECT_EQ(Settings::load(store), full);
}

TEST(ControllerSettingsTest, StudioSizesAndBaseName) {
  struct Row {
    platform::Size camera;
    std::optional<FrameAspect> aspect;
    platform::Size expected;
  };
  const Row rows[] = {
      {{1920, 1080}, FrameAspect::portrait, {606, 1080}},   {{1920, 1080}, FrameAspect::square, {1080, 1080}},
      {{1920, 1080}, FrameAspect::landscape, {1920, 1080}}, {{1920, 1080}, std::nullopt, {1920, 1080}},
      {{640, 480}, FrameAspect::landscape, {640, 360}},     {{1, 1}, FrameAspect::square, {2, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.camera.width) + "x" + std::to_string(row.camera.height));
    EXPECT_EQ(RecorderController::studioSize(row.camera, row.aspect), row.expected);
  }

  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const platform::WallTime t = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + std::chrono::hours(14) +
                               std::chrono::minutes(7) + std::chrono::seconds(9) + std::chrono::milliseconds(999);
  EXPECT_EQ(RecorderController::baseName(t), "Take_2026-03-05-14.07.09");
}

TEST(RecorderControllerTest, HotkeyWarmsUpRollsAndStops) {
  ControllerFixture f;
  RecorderController& c = f.make();
  std::vector<std::string> rolled;
  auto rolledHeard = c.events().rolled.subscribe([&](const std::string& base, const std::filesystem::path& dir) {
    rolled.push_back(base);
    EXPECT_EQ(dir, f.dir());
  });
  std::optional<uint32_t> shown;
  auto showHeard = c.events().show.subscribe([&](uint32_t display) { shown = display; });

  f.rollFromHotkey();
  EXPECT_EQ(shown, 7u);
  ASSERT_EQ(rolled.size(), 1u);
  EXPECT_EQ(c.currentBaseName(), rolled[0]);
  EXPECT_TRUE(startsWith(rolled[0], "Take_2026-03-0"));
  EXPECT_FALSE(c.autoRoll());
  // The take's files exist under the hidden stem while it rolls.
  auto names = f.files();
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return startsWith(n, ".take-") && n.size() == 18 && n.ends_with(".mov");
  }));

  auto started = f.analytics->last("recording_started");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->properties.at("source"), AnalyticsValue(std::string("hotkey")));
  EXPECT_EQ(started->properties.at("camera"), AnalyticsValue(true));
  EXPECT_EQ(started->properties.at("microphone"), AnalyticsValue(true));
  EXPECT_EQ(started->properties.at("system_audio"), AnalyticsValue(false));
  EXPECT_EQ(started->properties.at("live_share"), AnalyticsValue(false));
  EXPECT_EQ(started->properties.at("mode"), AnalyticsValue(std::string("screen")));
  EXPECT_EQ(started->properties.at("hotkey_to_roll_ms"), AnalyticsValue(int64_t{0}));

  // The hotkey again stops the take; a second stop while finalising changes nothing.
  f.advance(3.0);
  c.hotkeyPressed();
  EXPECT_EQ(c.phase(), Phase::finalizing);
  c.stop();
  f.waitForSave();
  ASSERT_TRUE(c.lastTake());
  EXPECT_EQ(c.lastTake()->baseName, rolled[0]);
  EXPECT_NEAR(c.lastTake()->durationMs, 3000, 1);
  EXPECT_EQ(c.status(), testing::savedStatus());
  EXPECT_FALSE(c.currentBaseName());
  f.loop.runUntilIdle();
  EXPECT_EQ(f.phases, (std::vector<Phase>{Phase::idle, Phase::warming, Phase::ready, Phase::rolling, Phase::finalizing,
                                          Phase::idle}));
}

// The warm-up's clocks: the starting note, the 2 s readiness check, the 6 s give-up and the
// 4 s more for a Continuity camera.
TEST(RecorderControllerTest, WarmUpTimers) {
  struct Row {
    const char* name;
    bool cameraLiveAt1s;
    bool micLive;
    bool continuity;
    double readyAt;  // seconds after the warm-up
    bool cameraWarning;
    Phase after = Phase::ready;  // idle: the warm-up gave up
  };
  const Row rows[] = {
      {"camera never live", false, true, false, 6.0, true},
      {"silent microphone, camera live", true, false, false, 2.0, false},
      {"continuity camera never live", false, true, true, 10.0, true},
      {"camera and microphone never live", false, false, false, 6.0, false, Phase::idle},
      {"continuity camera and microphone never live", false, false, true, 10.0, false, Phase::idle},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    if (row.continuity) {
      f.system.cameras[0].deviceType = kContinuityCamera;
      f.system.cameras[0].localizedName = "Ana's iPhone Camera";
    }
    RecorderController& c = f.make();
    c.showReady();
    f.loop.runUntilIdle();
    f.screenFrame();
    f.av->drain();  // the camera source has chosen its devices
    if (row.micLive) f.micAudio();
    ASSERT_TRUE(f.until([&] { return f.backend->streamCount() == 1; }));
    f.advance(0.59);
    EXPECT_FALSE(c.startingNote());
    f.advance(0.01);
    if (!row.cameraLiveAt1s) {
      EXPECT_EQ(c.startingNote(), row.continuity ? "Waking phone camera\u2026" : "Starting camera\u2026");
    }
    f.advance(0.4);
    if (row.cameraLiveAt1s) f.cameraFrame();
    double elapsed = 1.0;
    for (double mark : {1.999, 2.0, 5.999, 6.0, 9.999, 10.0}) {
      f.advance(mark - elapsed);
      elapsed = mark;
      EXPECT_EQ(c.phase(), mark >= row.readyAt ? row.after : Phase::warming) << "at " << mark << " s";
    }
    EXPECT_EQ(c.cameraWarning().has_value(), row.cameraWarning);
    if (row.after == Phase::idle) {
      const std::string name = row.continuity ? "Ana's iPhone Camera" : "USB Camera";
      EXPECT_EQ(c.status(),
                testing::failedStatus(name + " and the microphone didn't start \u2014 pick others with the "
                                             "arrows by the camera and the microphone, or switch them off"));
      // The next request starts the devices afresh.
      c.showReady();
      f.loop.runUntilIdle();
      f.screenFrame();
      f.micAudio();
      for (int frame = 0; frame < (row.continuity ? 5 : 1); ++frame) {  // a phone camera is live with its fifth
        f.advance(0.05);
        f.cameraFrame();
      }
      EXPECT_TRUE(f.untilPhase(Phase::ready));
      EXPECT_EQ(f.system.snapshot().cameras.size(), 2u);
      EXPECT_FALSE(c.status());
    }
    if (row.cameraWarning) {
      const std::string name = row.continuity ? "Ana's iPhone Camera" : "USB Camera";
      EXPECT_EQ(
          c.cameraWarning(),
          name + " didn't start \u2014 pick another with the arrow by the camera, or Alt+Shift+N records without it");
      auto event = f.analytics->last("camera_unavailable");
      ASSERT_TRUE(event);
      EXPECT_EQ(event->properties.at("kind"), AnalyticsValue(std::string("timeout")));
    }
  }
}

// A computer without a camera: the camera is off by default, so the first hotkey rolls a take
// without it instead of waiting in ready. With the camera switched on anyway, the island is told
// there is none, and the analytics rule files it under "none" (not a suspended device).
TEST(RecorderControllerTest, WithoutACameraTheFirstHotkeyRecords) {
  {
    ControllerFixture f;
    f.system.cameras.clear();
    RecorderController& c = f.make();
    EXPECT_FALSE(c.settings().camera);
    c.hotkeyPressed();
    f.loop.runUntilIdle();
    f.screenFrame();
    f.micAudio();
    ASSERT_TRUE(f.untilPhase(Phase::rolling));
    EXPECT_FALSE(c.cameraWarning());
    f.stopAndWait();
  }
  {
    ControllerFixture f;
    f.system.cameras.clear();
    RecorderController& c = f.make();
    auto settings = c.settings();
    settings.camera = true;
    c.setSettings(settings);
    c.hotkeyPressed();
    f.loop.runUntilIdle();
    f.screenFrame();
    f.micAudio();
    ASSERT_TRUE(f.until([&] { return c.cameraWarning().has_value(); }));
    EXPECT_EQ(*c.cameraWarning(), CameraMicSource::noCameraText());
    EXPECT_TRUE(c.cameraWarning()->starts_with("No camera"));
    auto event = f.analytics->last("camera_unavailable");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->properties.at("kind"), AnalyticsValue(std::string("none")));
    ASSERT_TRUE(f.untilPhase(Phase::ready));
  }
}

// Callbacks and timers of a superseded warm-up do nothing.
// The picker's answer becomes the record area (or the picked display), the right application
// comes forward and, asked to, a take follows; a cancel or no picker changes nothing.
TEST(RecorderControllerTest, PickAreaTakesWhatWasPicked) {
  using namespace capture_overlay;
  using Picked = RecorderController::Desktop::Picked;
  const Target display{7, {0, 0, 1280, 720}, 1};
  struct Case {
    const char* name;
    std::optional<Picked> answer;
    bool thenRecord;
    std::optional<std::string> areaTitle;  // the record area afterwards
    std::vector<std::string> calls;        // asked of the desktop (the front application is 4242)
    std::optional<std::string> kind;       // the event's kind; none: no event
    Phase phase;
  } cases[] = {
      {"cancel", Picked{display, CancelPick{}}, true, std::nullopt, {"pick"}, std::nullopt, Phase::idle},
      {"no picker", std::nullopt, true, std::nullopt, {"pick"}, std::nullopt, Phase::idle},
      {"area, then record",
       Picked{display, AreaPick{{100, 260, 640, 360}}},
       true,
       "Area 640 × 360",
       {"pick", "activate 4242"},
       "area",
       Phase::warming},
      {"window, only show",
       Picked{display, WindowPick{42, {0, 0, 800, 600}}},
       false,
       "Window",
       {"pick", "raise Window"},
       "window",
       Phase::warming},
      {"whole display",
       Picked{display, ScreenPick{}},
       false,
       std::nullopt,
       {"pick", "activate 4242"},
       "screen",
       Phase::warming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFixture f;
    f.frontmost = 4242;
    RecorderController& ctl = f.make();
    ctl.pickArea(c.thenRecord);
    f.loop.runUntilIdle();
    ASSERT_TRUE(f.answerPick);
    EXPECT_TRUE(ctl.picking());
    ctl.pickArea(c.thenRecord);  // a second pick while the picker is open does nothing
    f.loop.runUntilIdle();
    f.answerPick(c.answer);
    f.loop.runUntilIdle();
    EXPECT_FALSE(ctl.picking());
    EXPECT_EQ(ctl.area() ? std::optional<std::string>(ctl.area()->title()) : std::nullopt, c.areaTitle);
    EXPECT_EQ(f.desktopCalls, c.calls);
    auto event = f.analytics->last("record_area_picked");
    EXPECT_EQ(event.has_value(), c.kind.has_value());
    if (event && c.kind) {
      EXPECT_EQ(event->properties.at("kind"), AnalyticsValue(*c.kind));
    }
    EXPECT_EQ(ctl.phase(), c.phase);
    EXPECT_EQ(ctl.autoRoll(), c.thenRecord && c.phase == Phase::warming);
    if (c.kind == "screen") {
      EXPECT_EQ(ctl.settings().displayID, 7u);
    }
    if (c.thenRecord && c.kind) {
      EXPECT_EQ(ctl.rollSource(), "picker");
    }
  }
}

// Choosing a whole display gives up the window or area: the next take records that display, and
// a ready recorder warms again once for both changes.
TEST(RecorderControllerTest, ChoosingADisplayGivesUpTheArea) {
  struct Case {
    const char* name;
    std::optional<uint32_t> chosen;
  };
  for (const auto& row : {Case{"the display under the pointer", std::nullopt}, Case{"display 7", 7u}}) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    RecorderController& c = f.make();
    c.setArea(RecordArea{7, {100, 100, 400, 300}});
    EXPECT_EQ(c.recordAreaTitle(), "Area 400 \u00d7 300");
    f.readyFromShow();
    const auto streams = f.backend->streamCount();
    c.chooseDisplay(row.chosen);
    EXPECT_EQ(c.area(), std::nullopt);
    EXPECT_EQ(c.recordAreaTitle(), std::nullopt);
    EXPECT_EQ(c.settings().displayID, row.chosen);
    EXPECT_EQ(c.phase(), Phase::warming);
    f.settle();
    EXPECT_EQ(f.backend->streamCount(), streams + 1);  // one new stream, of the whole display
  }
}

// While a take rolls the picker is not shown.
TEST(RecorderControllerTest, PickAreaIsIgnoredWhileATakeRolls) {
  ControllerFixture f;
  RecorderController& ctl = f.make();
  f.rollFromHotkey();
  ctl.pickArea(true);
  f.loop.runUntilIdle();
  EXPECT_TRUE(f.desktopCalls.empty());
  EXPECT_FALSE(ctl.picking());
  f.stopAndWait();
}

TEST(RecorderControllerTest, StaleGenerationIsIgnored) {
  ControllerFixture f;
  RecorderController& c = f.make();
  c.showReady();
  f.loop.runUntilIdle();
  f.screenFrame();
  f.micAudio();
  ASSERT_TRUE(f.until([&] { return f.backend->streamCount() == 1; }));
  const int64_t first = c.generation();
  f.advance(1.0);
  Settings s = c.settings();
  s.systemAudio = true;  // re-warms: a new generation, a new screen stream
  c.setSettings(s);
  EXPECT_EQ(c.generation(), first + 1);
  EXPECT_EQ(c.phase(), Phase::warming);
  f.loop.runUntilIdle();
  ASSERT_TRUE(f.until([&] { return f.backend->streamCount() == 2; }));
  // Live sources keep delivering through a re-warm: the new warm-up hears from both again.
  f.screenFrame();
  f.micAudio();
  // The first warm-up's give-up fires at 6 s and finds a newer generation.
  f.advance(5.0);
  EXPECT_EQ(c.phase(), Phase::warming);
  EXPECT_FALSE(c.cameraWarning());
  f.advance(1.0);
  EXPECT_EQ(c.phase(), Phase::ready);
  EXPECT_TRUE(c.cameraWarning());
  EXPECT_EQ(f.analytics->events().size(), 1u);
  // An equal value neither saves nor re-warms.
  c.setSettings(c.settings());
  EXPECT_EQ(c.phase(), Phase::ready);
}

// A first run asks the display server whether capture works before it warms up or opens the
// picker; the question is asked off the main loop, which goes on while the server takes its time.
TEST(RecorderControllerTest, FirstRunAsksForScreenAccessOffTheMainLoop) {
  struct Row {
    const char* name;
    bool pick;  // pickArea, else showReady
    bool allowed;
  } rows[] = {{"warm, capture works", false, true},
              {"warm, capture does not work", false, false},
              {"pick, capture works", true, true},
              {"pick, capture does not work", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    f.defaults.set("setupScreenRequested", false);
    f.backend->setPreflight(row.allowed, true);
    RecorderController& c = f.make();
    bool needsPermission = false;
    auto needsScreenPermissionHeard = c.events().needsScreenPermission.subscribe([&] { needsPermission = true; });
    if (row.pick) {
      c.pickArea(false);
    } else {
      c.showReady();
    }
    ASSERT_TRUE(f.until([&] { return f.backend->preflightCalls() >= 1; }));
    bool looped = false;
    f.loop.async([&] { looped = true; });
    ASSERT_TRUE(f.until([&] { return looped; })) << "the main loop waited for the display server";
    EXPECT_EQ(c.phase(), Phase::idle);
    EXPECT_TRUE(f.desktopCalls.empty());
    f.backend->setPreflight(row.allowed, false);
    if (!row.allowed) {
      EXPECT_TRUE(f.until([&] { return needsPermission; }));
      EXPECT_EQ(c.phase(), Phase::idle);
      EXPECT_FALSE(c.picking());
    } else if (row.pick) {
      EXPECT_TRUE(f.until([&] { return !f.desktopCalls.empty(); }));
      EXPECT_EQ(f.desktopCalls, std::vector<std::string>{"pick"});
    } else {
      EXPECT_TRUE(f.untilPhase(Phase::warming));
    }
  }
}

// Starting the screen stream, opening a take's files and encoders and finishing its movies may
// each wait on the display server or the disk for seconds; meanwhile the main loop goes on (the
// control API's status, the views, the hang watchdog's beat), the phase tells where the take is,
// and the take is saved once the slow work is done.
TEST(RecorderControllerTest, TheMainLoopRunsWhileATakeStartsAndStops) {
  enum class Held { screenStart, takeOpening, movieFinish };
  struct Row {
    const char* name;
    Held held;
    Phase whileHeld;
  } rows[] = {{"the screen stream starts", Held::screenStart, Phase::warming},
              {"the take's files and encoders open", Held::takeOpening, Phase::warming},
              {"the movies finish", Held::movieFinish, Phase::finalizing}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    testing_support::Gate gate;
    const auto hold = [&gate] { gate.pass(); };
    switch (row.held) {
      case Held::screenStart: f.backend->whileStarting = hold; break;
      case Held::takeOpening: f.whileOpening = hold; break;
      case Held::movieFinish: f.whileFinishing = hold; break;
    }
    RecorderController& c = f.make();
    f.takeQueueHeld = row.held != Held::movieFinish;  // the stop's row holds it only after the roll
    bool served = false;
    const bool mainLoopWent = testing_support::returnsWhileHeld(
        [&] {
          switch (row.held) {
            case Held::screenStart:
              c.showReady();
              f.loop.runUntilIdle();
              break;
            case Held::takeOpening:
              c.showReady();
              f.loop.runUntilIdle();
              f.screenFrame();
              f.cameraFrame();
              f.micAudio();
              break;
            case Held::movieFinish: f.rollAndStopHeldAtTheFinish(); break;
          }
          ASSERT_TRUE(f.until([&] { return gate.waitForArrival(0); }));  // the slow work has begun
          f.loop.async([&] { served = true; });
          ASSERT_TRUE(f.until([&] { return served; }));
        },
        [&] { gate.open(); }, 10);
    EXPECT_TRUE(mainLoopWent) << "the main loop waited for the slow work";
    EXPECT_TRUE(served);
    EXPECT_EQ(c.phase(), row.whileHeld);
    gate.open();
    f.takeQueueHeld = false;
    if (row.held != Held::movieFinish) {
      f.liveUntil(Phase::ready);
      c.recordButton();
      ASSERT_TRUE(f.untilPhase(Phase::rolling));
      c.stop();
    }
    f.waitForSave();
    ASSERT_TRUE(c.lastTake());
    EXPECT_TRUE(std::filesystem::exists(c.lastTake()->screen));
    EXPECT_TRUE(std::filesystem::exists(c.lastTake()->sync));
  }
}

// A controller destroyed while the display server still answers a first run's question goes at
// once (the main loop does not wait for the server), and the late answer starts nothing.
TEST(RecorderControllerTest, DestroyedWhileTheDisplayServerAnswersGoesAtOnce) {
  ControllerFixture f;
  f.defaults.set("setupScreenRequested", false);
  f.backend->setPreflight(true, true);
  RecorderController& c = f.make();
  c.showReady();
  ASSERT_TRUE(f.until([&] { return f.backend->preflightCalls() >= 1; }));
  EXPECT_TRUE(
      testing_support::returnsWhileHeld([&] { f.controller.reset(); }, [&] { f.backend->setPreflight(true, false); }));
  systemQueryQueue().sync([] {});  // the answer has been posted to the main loop
  f.loop.runUntilIdle();
  EXPECT_TRUE(f.backend->streamCount() == 0);
  EXPECT_TRUE(f.phases.empty() || f.phases == std::vector<Phase>{Phase::idle});
}

// A setting changed while the sources come up warms up again; on a first run that warm-up asks
// the display server first, and its answer may come only after the take has rolled. The take rolls
// on and is saved whole under its final name; the change applies to the next take.
TEST(RecorderControllerTest, AWarmUpAnsweredAfterTheRollLeavesTheTakeAlone) {
  for (const bool deviceChange : {false, true}) {
    SCOPED_TRACE(deviceChange ? "camera chosen" : "system audio switched on");
    ControllerFixture f;
    f.defaults.set("setupScreenRequested", false);
    f.backend->setPreflight(true, false);
    RecorderController& c = f.make();
    c.hotkeyPressed();
    ASSERT_TRUE(f.untilPhase(Phase::warming));
    f.screenFrame();
    f.cameraFrame();
    f.backend->setPreflight(true, true);
    Settings changed = c.settings();
    if (deviceChange) changed.cameraID = "cam";
    else changed.systemAudio = true;
    c.setSettings(changed);
    f.loop.runUntilIdle();  // the question is asked
    ASSERT_TRUE(f.backend->waitForPreflightCalls(2));
    f.micAudio();
    ASSERT_TRUE(f.untilPhase(Phase::rolling));
    const std::string take = *c.currentBaseName();

    f.backend->setPreflight(true, false);
    systemQueryQueue().sync([] {});  // the answer has been posted to the main loop
    f.advance(0);
    ASSERT_EQ(c.phase(), Phase::rolling);
    EXPECT_EQ(c.currentBaseName(), take);
    EXPECT_EQ(c.settings(), changed);

    f.advance(1.0);
    f.stopAndWait();
    ASSERT_TRUE(c.lastTake());
    EXPECT_EQ(c.lastTake()->baseName, take);
    EXPECT_EQ(c.status(), testing::savedStatus());
    for (const auto& name : f.files()) EXPECT_FALSE(startsWith(name, ".take-")) << name;
    EXPECT_TRUE(std::filesystem::exists(f.dir() / (take + ".mov")));
  }
}

// A camera or microphone that fails while the take rolls reaches the warnings; the take goes on.
TEST(RecorderControllerTest, DeviceFailingMidTakeReachesTheWarnings) {
  struct Row {
    const char* name;
    bool camera;  // else the microphone
    const char* warning;
  } rows[] = {
      {"camera unplugged", true, "USB Camera stopped \u2014 unplugged"},
      {"microphone gone", false, "USB Mic stopped \u2014 unplugged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    RecorderController& c = f.make();
    f.rollFromHotkey();
    auto started = f.system.snapshot();
    auto& input = row.camera ? started.cameras.back().second : started.microphones.back().second;
    input->fail(platform::Error(platform::V4L2Code::noDevice, "unplugged"));
    ASSERT_TRUE(f.until([&] { return (row.camera ? c.cameraWarning() : c.micWarning()).has_value(); }));
    EXPECT_EQ(row.camera ? c.cameraWarning() : c.micWarning(), std::optional<std::string>(row.warning));
    EXPECT_EQ(c.phase(), Phase::rolling);
    f.stopAndWait();
    EXPECT_EQ(c.status(), testing::savedStatus());
  }
}

// A microphone that cannot start is a warning, and the warm-up does not wait for it.
TEST(RecorderControllerTest, MicrophoneThatCannotStartIsAWarning) {
  ControllerFixture f;
  f.system.microphoneStartError = platform::Error(platform::PulseAudioCode::access, "no such source");
  RecorderController& c = f.make();
  c.showReady();
  f.loop.runUntilIdle();
  f.screenFrame();
  f.cameraFrame();
  ASSERT_TRUE(f.untilPhase(Phase::ready));
  EXPECT_EQ(c.micWarning(), std::optional<std::string>("USB Mic didn't start \u2014 no such source"));
}

TEST(RecorderControllerTest, TakeSecondsAcrossTwoPauses) {
  ControllerFixture f;
  RecorderController& c = f.make();
  EXPECT_EQ(c.takeSeconds(f.wallStart), 0);
  f.rollFromHotkey();
  const auto at = [&] {
    return f.wallStart + std::chrono::nanoseconds(f.clock.nowNanoseconds() - ControllerFixture::kClockStart);
  };
  f.advance(2.0);
  c.togglePause();
  f.advance(1.0);
  EXPECT_NEAR(c.takeSeconds(at()), 2.0, 1e-6);
  c.togglePause();
  f.advance(1.5);
  c.togglePause();
  f.advance(4.0);
  EXPECT_NEAR(c.takeSeconds(at()), 3.5, 1e-6);  // the open pause does not advance
  c.togglePause();
  f.advance(0.5);
  EXPECT_NEAR(c.takeSeconds(at()), 4.0, 1e-6);
  f.stopAndWait();
  EXPECT_EQ(c.takeSeconds(at()), 0);
}

// When a live share starts: the switch, the credentials and their autoUpload; the share file
// is written under the final base name while the movies still have their hidden names.
TEST(RecorderControllerTest, LiveShareStart) {
  struct Row {
    const char* name;
    bool rpcMode, liveShareSwitch;
    std::optional<bool> autoUpload;
    bool credentials, shared;
  };
  const Row rows[] = {
      {"switch and autoUpload", false, true, true, true, true},
      {"no switch", false, false, true, true, false},
      {"line protocol", true, true, true, true, false},
      {"autoUpload absent", false, true, std::nullopt, true, false},
      {"autoUpload off", false, true, false, true, false},
      {"no credentials", false, true, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f(row.rpcMode);
    f.brand.liveShare = row.liveShareSwitch;
    if (row.credentials) f.credentials = ShareCredentials{"https://share.example", "t", row.autoUpload, true};
    RecorderController& c = f.make();
    f.rollFromHotkey();
    EXPECT_EQ(f.share != nullptr, row.shared);
    EXPECT_EQ(f.analytics->last("recording_started")->properties.at("live_share"), AnalyticsValue(row.shared));
    EXPECT_FALSE(c.lastShareURL());
    if (!row.shared) continue;
    EXPECT_EQ(f.made[0].config.endpoint, "https://share.example");
    EXPECT_EQ(f.made[0].screenSize, (platform::Size{1280, 720}));
    EXPECT_EQ(f.share->title, *c.currentBaseName());
    ASSERT_TRUE(f.share->created);
    f.share->created("abc", "https://share.example/s/abc", true);
    const auto file = f.dir() / (*c.currentBaseName() + "_share.json");
    EXPECT_EQ(
        nlohmann::json::parse(platform::readFile(file)),
        nlohmann::json::parse(R"({"id":"abc","url":"https://share.example/s/abc","signature":"","onlyMe":true})"));
  }
}

TEST(RecorderControllerTest, DismissCoolsDownAndFailWhileRollingOnlySetsStatus) {
  ControllerFixture f;
  RecorderController& c = f.make();
  int hidden = 0;
  auto hideHeard = c.events().hide.subscribe([&] { ++hidden; });
  std::vector<RecorderController::Failure> failures;
  auto failedHeard =
      c.events().failed.subscribe([&](const RecorderController::Failure& failure) { failures.push_back(failure); });
  c.showReady();
  f.loop.runUntilIdle();
  c.dismiss();
  EXPECT_EQ(c.phase(), Phase::idle);
  f.advance(0);
  EXPECT_EQ(hidden, 1);

  f.rollFromHotkey();
  const RecorderController::Failure stopped{RecorderController::Failure::Kind::screenStopped,
                                            "Screen capture stopped: gone"};
  c.fail(stopped);
  EXPECT_EQ(c.phase(), Phase::rolling);
  EXPECT_EQ(c.status(), testing::failedStatus(stopped.message));
  EXPECT_EQ(failures, std::vector<RecorderController::Failure>{stopped});

  // After a save the island hides 1.4 s later, not before.
  f.stopAndWait();
  EXPECT_EQ(c.status(), testing::savedStatus());
  f.advance(1.39);
  EXPECT_EQ(hidden, 1);
  f.advance(0.01);
  EXPECT_EQ(hidden, 2);
  EXPECT_FALSE(c.status());
}

TEST(RecorderControllerTest, StudioWarmUpHasNoIslandAndAFacePlan) {
  ControllerFixture f;
  RecorderController& c = f.make();
  bool shown = false;
  auto showHeard = c.events().show.subscribe([&](uint32_t) { shown = true; });
  Settings s = c.settings();
  s.studioAspect = FrameAspect::portrait;
  c.setSettings(s);
  EXPECT_TRUE(c.enterStudio());
  f.loop.runUntilIdle();
  f.cameraFrame(1920, 1080);
  f.micAudio();
  ASSERT_TRUE(f.untilPhase(Phase::ready));
  EXPECT_FALSE(shown);
  EXPECT_TRUE(f.backend->streamCount() == 0);
  c.recordButton();
  ASSERT_EQ(c.phase(), Phase::rolling);
  auto started = f.analytics->last("recording_started");
  EXPECT_EQ(started->properties.at("camera"), AnalyticsValue(true));
  EXPECT_EQ(started->properties.at("system_audio"), AnalyticsValue(false));
  EXPECT_EQ(started->properties.at("mode"), AnalyticsValue(std::string("studio")));
  EXPECT_EQ(started->properties.count("hotkey_to_roll_ms"), 0u);
  f.stopAndWait();
  EXPECT_EQ(c.mode(), RecorderController::Mode::screen);
}

}  // namespace
}  // namespace recorder
