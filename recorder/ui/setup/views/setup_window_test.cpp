// The setup window on a live model (fake permissions, virtual time) on a private display: what
// each control does, the copy button's "Copied", closing and showing again.
#include "recorder/ui/setup/views/setup_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/time/clock.h"
#include "platform/ui/overlay_window.h"
#include "recorder/ui/setup/assistant/claude_connect.h"
#include "recorder/core/take/testing/recording_neighbours.h"
#include "recorder/ui/setup/testing/fake_permissions.h"
#include "tests/support/temp_dir.h"

namespace recorder::onboarding {
namespace {

// gtest's Test::Setup hides the model's name inside the fixtures.
using Model = recorder::Setup;
using Step = Model::Step;
using namespace std::chrono_literals;

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }
  testing_support::TempDir home{"setup-window-home"};
};
const auto* const privateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ui::UiApplication::ensure()) GTEST_SKIP() << "no display";
    Model::Environment e{.loop = loop, .defaults = defaults, .permissions = permissions};
    e.clock = &clock;
    e.analytics = analytics;
    e.dragToAllow = [this](bool, std::function<void(bool)>) { ++dragStarts; };
    e.program = "/opt/orvanta/OrvantaRecorder";
    e.spawn = [this](const std::filesystem::path&, const std::vector<std::string>&, std::string&) {
      ++spawned;
      return true;
    };
    e.terminate = [] {};
    setup = std::make_unique<Model>(std::move(e));
    setup->recordTestTake = [this](bool autoStop) { testTakes.push_back(autoStop); };
    SetupWindow::Services services;
    services.retrySpeech = [this] { ++speechRetries; };
    services.retryAligner = [this] { ++alignerRetries; };
    services.openURL = [this](const std::string& url) { opened.push_back(url); };
    services.copyToClipboard = [this](const std::string& text) {
      clipboard = text;
      return true;
    };
    services.claudeCodeInstalled = [this] { return claudeInstalled; };
    services.controlPort = 43131;
    window = SetupWindow::make(*setup, speech, store, loop, services);
    ASSERT_TRUE(window);
    window->show();
    loop.runUntilIdle();
  }
  void advance(std::chrono::milliseconds total) {
    for (auto left = total; left.count() > 0; left -= 50ms) {
      clock.advanceMilliseconds(std::min<int64_t>(50, left.count()));
      loop.runUntilIdle();
    }
  }
  bool sent(const std::string& event) const {
    for (const auto& e : analytics->events())
      if (e.name == event) return true;
    return false;
  }
  void perform(Intent intent) {
    window->perform(intent);
    loop.runUntilIdle();
  }

  testing_support::TempDir dir{"setup-window"};
  platform::ManualClock clock{1'000'000'000};
  platform::MainLoop loop{clock};
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  testing::FakePermissions permissions{defaults};
  std::shared_ptr<testing::RecordingAnalytics> analytics = std::make_shared<testing::RecordingAnalytics>();
  SpeechModel speech{loop, [this] { return dir.path() / "speech"; }};
  ModelStore store{loop, ModelStore::Options{.manifestURL = "http://127.0.0.1:9/models/manifest.json",
                                             .modelsFolder = dir.path() / "models"}};
  std::unique_ptr<Model> setup;
  std::unique_ptr<SetupWindow> window;
  int dragStarts = 0, spawned = 0, speechRetries = 0, alignerRetries = 0;
  std::vector<bool> testTakes;
  std::vector<std::string> opened;
  std::string clipboard;
  bool claudeInstalled = false;
};

// Each control reaches the model operation (or the service) it names.
TEST_F(SetupWindowTest, ControlsReachTheModel) {
  struct Case {
    const char* name;
    Intent intent;
    std::function<bool()> happened;
  };
  const std::vector<Case> cases = {
      {"Allow microphone", Intent::allowMicrophone,
       [&] { return permissions.requests == std::vector<MediaType>{MediaType::audio}; }},
      {"Open Settings for the microphone", Intent::microphoneSettings,
       [&] { return permissions.settingsOpened == std::vector<std::string>{"Privacy_Microphone"}; }},
      {"Allow camera", Intent::allowCamera, [&] { return permissions.requests.back() == MediaType::video; }},
      {"Open Settings for the camera", Intent::cameraSettings,
       [&] { return permissions.settingsOpened.back() == "Privacy_Camera"; }},
      {"Skip camera", Intent::skipCamera, [&] { return setup->state().cameraSkipped && sent("setup_camera_skipped"); }},
      {"Screen Recording", Intent::requestScreen, [&] { return dragStarts == 1 && setup->state().screenInSettings; }},
      {"Continue", Intent::forward, [&] { return setup->state().step == Step::models && sent("setup_step"); }},
      {"Retry the speech model", Intent::retrySpeech, [&] { return speechRetries == 1; }},
      {"Retry the aligner", Intent::retryAligner, [&] { return alignerRetries == 1; }},
      {"Back", Intent::back, [&] { return setup->state().step == Step::permissions; }},
      {"Get Claude Code", Intent::getClaudeCode, [&] { return opened.back() == ClaudeConnect::getClaudeCode(); }},
      {"Full guide", Intent::openGuide, [&] { return opened.back() == ClaudeConnect::guide(); }},
      {"Restart Now", Intent::relaunch, [&] { return spawned == 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    perform(c.intent);
    EXPECT_TRUE(c.happened());
  }
}

// "Not Now" on the last page ends the setup and closes the window; the test recording button
// does too, then starts the take (with the self-stop asked for).
TEST_F(SetupWindowTest, TheLastPageEndsTheSetup) {
  for (Intent intent : {Intent::notNow, Intent::tryTestTake}) {
    SCOPED_TRACE(int(intent));
    defaults.remove("setupCompletedVersion");
    window->show();
    ASSERT_TRUE(window->visible());
    perform(intent);
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(defaults.value("setupCompletedVersion"), nlohmann::json(1));
  }
  EXPECT_TRUE(sent("setup_finished"));
  EXPECT_EQ(testTakes, std::vector<bool>{true});
}

// The copy button puts the command on the clipboard and reads "Copied" for 1.6 s after the
// first of several presses.
TEST_F(SetupWindowTest, CopyShowsCopiedForOnePointSixSeconds) {
  setup->go(1);
  setup->go(1);
  loop.runUntilIdle();
  ASSERT_EQ(window->view().scene().setup.step, Step::claude);
  EXPECT_FALSE(window->view().scene().claude.copied);
  EXPECT_FALSE(window->view().scene().claude.hasClaudeCode);

  perform(Intent::copyCommand);
  // The command names the port the control API serves and the header it requires.
  EXPECT_EQ(clipboard,
            "claude mcp add --transport http orvanta http://127.0.0.1:43131/mcp --header \"x-reelhouse: 1\"");
  EXPECT_TRUE(sent("claude_plugin_command_copied"));
  EXPECT_TRUE(window->view().scene().claude.copied);
  advance(1000ms);
  clipboard.clear();
  perform(Intent::copyCommand);
  EXPECT_FALSE(clipboard.empty()) << "every press copies";
  advance(550ms);
  EXPECT_TRUE(window->view().scene().claude.copied);
  advance(100ms);  // 1.65 s after the first press
  EXPECT_FALSE(window->view().scene().claude.copied);

  // Claude Code installed meanwhile: the page made afresh finds it.
  claudeInstalled = true;
  setup->go(-1);
  setup->go(1);
  loop.runUntilIdle();
  EXPECT_TRUE(window->view().scene().claude.hasClaudeCode);
}

// Closing stops the polling and a running countdown; showing again keeps the step; the window
// takes itself out of the model when it goes.
TEST_F(SetupWindowTest, CloseStopsTheTimersAndShowingAgainKeepsTheStep) {
  permissions.microphone = Authorization::authorized;
  defaults.set("setupScreenRequested", true);
  setup->refresh();
  setup->startPolling();
  setup->startRestartCountdown();
  setup->go(1);
  loop.runUntilIdle();
  ASSERT_TRUE(setup->state().restartIn);
  window->close();
  EXPECT_FALSE(window->visible());
  EXPECT_FALSE(setup->polling());
  EXPECT_FALSE(setup->state().restartIn);
  advance(4000ms);
  EXPECT_EQ(spawned, 0) << "no relaunch after the window closed";

  window->show();
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(window->view().scene().setup.step, Step::models);
  EXPECT_EQ(setup->window, window.get());
  EXPECT_TRUE(window->window().writeSnapshot(dir.path() / "window.png"));
  EXPECT_GT(std::filesystem::file_size(dir.path() / "window.png"), 1000u);
  window.reset();
  EXPECT_EQ(setup->window, nullptr);
  EXPECT_FALSE(setup->finish);
}

// Serves the toolkit's events until `done` or the time-out.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool met = false;
  std::function<void()> poll = [&] {
    if (done() || std::chrono::steady_clock::now() > deadline) {
      met = done();
      platform::ui::UiApplication::quit();
      return;
    }
    std::this_thread::sleep_for(10ms);
    platform::ui::UiApplication::later(poll);
  };
  platform::ui::UiApplication::later(poll);
  platform::ui::UiApplication::run();
  return met;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// Real pointer clicks and keys through the X server reach the controls under them.
TEST_F(SetupWindowTest, RealClicksAndKeys) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  ASSERT_TRUE(pumpUntil([&] { return window->window().nativeId() != 0 && window->window().isActive(); }));
  const std::string id = std::to_string(window->window().nativeId());
  // The window's top-left corner on the screen.
  const std::string geometry = run("xdotool getwindowgeometry --shell " + id);
  int left = 0, top = 0;
  ASSERT_EQ(std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &left, &top), 2) << geometry;
  auto click = [&](Intent intent) {
    const auto area = window->view().hits().find(intent);
    ASSERT_TRUE(area) << int(intent);
    const int x = left + int(area->x + area->width / 2),
              y = top + int(SetupView::kHeight - (area->y + area->height / 2));
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()),
              0);
  };
  click(Intent::forward);  // "Skip for Now"
  EXPECT_TRUE(pumpUntil([&] { return setup->state().step == Step::models; }));
  loop.runUntilIdle();
  ASSERT_TRUE(pumpUntil([&] { return window->view().hits().find(Intent::back).has_value(); }));
  ASSERT_EQ(std::system(("xdotool key --window " + id + " Left").c_str()), 0);
  EXPECT_TRUE(pumpUntil([&] { return setup->state().step == Step::permissions; }));
  loop.runUntilIdle();
  ASSERT_EQ(std::system(("xdotool key --window " + id + " Return").c_str()), 0);  // "Skip for Now" takes no Return
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(setup->state().step, Step::permissions);
  click(Intent::allowMicrophone);
  EXPECT_TRUE(pumpUntil([&] { return !permissions.requests.empty(); }));
}

}  // namespace
}  // namespace recorder::onboarding
