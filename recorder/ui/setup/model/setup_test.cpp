#include "recorder/ui/setup/model/setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/time/clock.h"
#include "platform/core/concurrency/main_loop.h"
#include "recorder/core/take/testing/recording_neighbours.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/setup/testing/fake_permissions.h"
#include "speech/recognition/asr_models.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

// gtest's Test::Setup hides the model's name inside the fixtures.
using Model = Setup;
using Access = Model::Access;

// The trace log goes to a private home folder.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }
  testing_support::TempDir home{"setup-home"};
};
const auto* const privateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);
using Step = Model::Step;

struct FakeWindow : Model::Window {
  bool shown = true;
  int fronted = 0;
  bool visible() const override { return shown; }
  void bringToFront() override { ++fronted; }
};

class SetupTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir{"setup-model"};
  platform::ManualClock clock{1'000'000'000};
  platform::MainLoop loop{clock};
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  testing::FakePermissions permissions{defaults};
  std::shared_ptr<testing::RecordingAnalytics> analytics = std::make_shared<testing::RecordingAnalytics>();
  std::vector<bool> dragCalls;                    // macOSMayAsk of each drag-to-allow start
  std::function<void(bool)> dragDone;             // the running helper's onDone
  std::vector<std::vector<std::string>> spawned;  // /bin/sh arguments of each relaunch
  bool spawnWorks = true;
  int terminated = 0;

  Model::Environment environment() {
    Model::Environment e{.loop = loop, .defaults = defaults, .permissions = permissions};
    e.clock = &clock;
    e.analytics = analytics;
    e.dragToAllow = [this](bool mayAsk, std::function<void(bool)> onDone) {
      dragCalls.push_back(mayAsk);
      dragDone = std::move(onDone);
    };
    e.program = "/opt/orvanta/OrvantaRecorder";
    e.launchArguments = {"--no-hotkey", "--reset-onboarding", "--port", "7000", "--reset-onboarding"};
    e.spawn = [this](const std::filesystem::path& exe, const std::vector<std::string>& args, std::string& error) {
      EXPECT_EQ(exe, "/bin/sh");
      if (!spawnWorks) {
        error = "Cannot start /bin/sh: No such file or directory";
        return false;
      }
      spawned.push_back(args);
      return true;
    };
    e.terminate = [this] { ++terminated; };
    return e;
  }
  void grantReady() {
    permissions.preflight = true;
    permissions.microphone = Authorization::authorized;
  }
  std::optional<double> storedResume() {
    auto v = defaults.value("setupResumeStep");
    if (!v) return std::nullopt;
    return v->get<double>();
  }
  // Advances virtual time in small steps, running what falls due.
  void advance(std::chrono::milliseconds total) {
    for (auto left = total; left.count() > 0; left -= std::chrono::milliseconds(50)) {
      clock.advanceMilliseconds(std::min<int64_t>(50, left.count()));
      loop.runUntilIdle();
    }
  }
};

TEST_F(SetupTest, ResumesTheStoredStepWhenRecordingWorks) {
  struct Row {
    std::optional<double> stored;
    bool ready;
    bool cameraDone;
    std::optional<Step> expected;  // none: no resume at all
  };
  const Row rows[] = {
      {1, true, true, Step::models},       {1, true, false, Step::permissions},
      {2, true, false, Step::models},      {3, true, false, Step::claude},
      {4, true, false, Step::claude},      {5, true, false, Step::firstTake},
      {4, false, true, Step::permissions}, {5, false, false, Step::permissions},
      {0, true, true, std::nullopt},       {-1, true, true, std::nullopt},
      {6, true, true, std::nullopt},       {std::nullopt, true, true, std::nullopt},
      {2.0, true, false, Step::models},    {1e300, true, true, std::nullopt},  // beyond any integer
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.stored.value_or(-99)) + (row.ready ? " ready" : " not ready"));
    defaults.remove("setupResumeStep");
    if (row.stored) defaults.set("setupResumeStep", *row.stored);
    permissions.preflight = row.ready;
    permissions.microphone = row.ready ? Authorization::authorized : Authorization::notDetermined;
    permissions.camera = row.cameraDone ? Authorization::authorized : Authorization::notDetermined;
    ::testing::internal::CaptureStderr();
    Model setup(environment());
    const std::string traced = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(setup.state().step, row.expected.value_or(Step::permissions));
    if (row.expected) {
      EXPECT_NE(traced.find("[recorder] setup: resuming at " + Model::text(*row.expected) + "\n"), std::string::npos);
      // A change of step is stored; resuming on permissions changes nothing.
      const auto stored = storedResume();
      if (*row.expected != Step::permissions) {
        EXPECT_EQ(stored, static_cast<int>(*row.expected) + 1);
      }
    } else {
      EXPECT_EQ(traced.find("resuming"), std::string::npos);
      if (row.stored) {
        EXPECT_EQ(storedResume(), *row.stored);  // untouched
      }
    }
  }
}

TEST_F(SetupTest, SkippedCameraCountsAsDoneForTheResume) {
  defaults.set("setupCameraSkipped", true);
  defaults.set("setupResumeStep", 1);
  grantReady();
  Model setup(environment());
  EXPECT_TRUE(setup.state().cameraSkipped);
  EXPECT_EQ(setup.state().step, Step::models);
}

TEST_F(SetupTest, ShowsAtLaunchWhenSomethingIsMissingOrUnfinished) {
  const testing_support::TempDir models{"setup-models"};
  const auto emptyCache = models.path() / "empty" / auralith::AsrModels::folderName(auralith::AsrModelVersion::v3);
  // A complete v3 model set: its compiled models and its vocabulary.
  const auto fullCache = models.path() / "full" / auralith::AsrModels::folderName(auralith::AsrModelVersion::v3);
  for (const auto& m : auralith::AsrModels::requiredModelNames()) {
    std::filesystem::create_directories(fullCache / m);
    std::ofstream(fullCache / m / "model.onnx") << "x";
  }
  std::ofstream(fullCache / "parakeet_vocab.json") << "{}";
  struct Row {
    const char* what;
    int completed;
    bool screen;
    Authorization mic;
    bool model;
    int resume;
    bool shows;
  };
  const Row rows[] = {
      {"never completed", 0, true, Authorization::authorized, true, 0, true},
      {"screen not usable", 1, false, Authorization::authorized, true, 0, true},
      {"no sound server", 1, true, Authorization::notDetermined, true, 0, true},
      {"sound server refuses", 1, true, Authorization::denied, true, 0, true},
      {"empty model cache", 1, true, Authorization::authorized, false, 0, true},
      {"left unfinished", 1, true, Authorization::authorized, true, 3, true},
      {"all there", 1, true, Authorization::authorized, true, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    defaults.set("setupCompletedVersion", row.completed);
    if (row.resume) {
      defaults.set("setupResumeStep", row.resume);
    } else {
      defaults.remove("setupResumeStep");
    }
    permissions.preflight = row.screen;
    permissions.microphone = row.mic;
    permissions.camera = Authorization::denied;  // the camera plays no part
    EXPECT_EQ(Model::shouldShowAtLaunch(defaults, permissions, row.model ? fullCache : emptyCache), row.shows);
  }
}

TEST_F(SetupTest, MovesAlongTheFlowAndStoresEachStep) {
  Model setup(environment());
  EXPECT_EQ(Model::flow(), (std::vector<Step>{Step::permissions, Step::models, Step::claude, Step::firstTake}));
  setup.go(-1);  // nothing before the first page
  EXPECT_EQ(setup.state().step, Step::permissions);
  EXPECT_EQ(analytics->count("setup_step"), 0u);
  const Step walk[] = {Step::models, Step::claude, Step::firstTake};
  for (Step expected : walk) {
    setup.go(1);
    EXPECT_EQ(setup.state().step, expected);
    EXPECT_EQ(storedResume(), static_cast<int>(expected) + 1);
    EXPECT_EQ(std::get<std::string>(analytics->last("setup_step")->properties.at("step")), Model::text(expected));
  }
  setup.go(1);  // nothing after the last page
  EXPECT_EQ(setup.state().step, Step::firstTake);
  EXPECT_EQ(analytics->count("setup_step"), 3u);
  setup.go(-2);
  EXPECT_EQ(setup.state().step, Step::models);
}

TEST_F(SetupTest, ActivePermissionAndReadinessFollowTheStates) {
  Model::State s;
  EXPECT_EQ(s.active(), Model::Permission::microphone);
  s.microphone = Access::granted;
  EXPECT_EQ(s.active(), Model::Permission::camera);
  s.cameraSkipped = true;
  EXPECT_EQ(s.active(), Model::Permission::screen);
  EXPECT_FALSE(s.permissionsReady());
  s.screen = Access::granted;
  EXPECT_TRUE(s.permissionsReady());
  EXPECT_TRUE(s.permissionsDone());
  EXPECT_EQ(s.active(), std::nullopt);
  s.cameraSkipped = false;
  EXPECT_TRUE(s.permissionsReady());
  EXPECT_FALSE(s.permissionsDone());
}

TEST_F(SetupTest, AllowAsksOnceThenOpensTheSettingsPage) {
  Model setup(environment());
  FakeWindow window;
  setup.window = &window;
  setup.request(MediaType::audio);
  ASSERT_EQ(permissions.requests.size(), 1u);
  EXPECT_EQ(std::get<std::string>(analytics->last("setup_permission_prompt")->properties.at("kind")), "microphone");
  permissions.microphone = Authorization::authorized;
  permissions.answerRequests();
  EXPECT_EQ(setup.state().microphone, Access::granted);
  EXPECT_GE(window.fronted, 1);

  permissions.camera = Authorization::denied;
  setup.refresh();
  setup.request(MediaType::video);
  EXPECT_EQ(permissions.requests.size(), 1u);  // no new check: the answer is known
  EXPECT_EQ(analytics->count("setup_permission_prompt"), 1u);
  EXPECT_EQ(permissions.settingsOpened, std::vector<std::string>{"Privacy_Camera"});
}

TEST_F(SetupTest, SkippingTheCameraIsStoredAndTurnsTheCameraOff) {
  Model setup(environment());
  std::vector<bool> cameraSetting;
  setup.useCamera = [&](bool on) { cameraSetting.push_back(on); };
  setup.skipCamera();
  EXPECT_TRUE(setup.state().cameraSkipped);
  EXPECT_TRUE(defaults.boolValue("setupCameraSkipped"));
  EXPECT_EQ(cameraSetting, std::vector<bool>{false});
  EXPECT_EQ(analytics->count("setup_camera_skipped"), 1u);
  // A camera that becomes usable later turns the setting on again.
  permissions.camera = Authorization::authorized;
  setup.refresh();
  EXPECT_EQ(cameraSetting, (std::vector<bool>{false, true}));
}

TEST_F(SetupTest, ScreenAlreadyUsableShowsNoHelper) {
  permissions.preflight = true;
  Model setup(environment());
  setup.requestScreen();
  EXPECT_TRUE(dragCalls.empty());
  EXPECT_EQ(analytics->count("setup_screen_drag_shown"), 0u);
  EXPECT_EQ(setup.state().screen, Access::granted);
}

TEST_F(SetupTest, DropThatNeverBecomesVisibleCountsDownAndRelaunches) {
  permissions.microphone = Authorization::authorized;
  Model setup(environment());
  setup.go(1);
  setup.setStep(Step::permissions);
  setup.requestScreen();
  ASSERT_EQ(dragCalls, std::vector<bool>{true});  // the first request: the system may ask
  EXPECT_TRUE(setup.state().screenInSettings);
  EXPECT_EQ(setup.state().screen, Access::asked);
  EXPECT_TRUE(std::get<bool>(analytics->last("setup_screen_drag_shown")->properties.at("first")));

  permissions.immediate = true;  // probes answer "no" at once
  dragDone(true);
  EXPECT_FALSE(setup.state().screenInSettings);
  EXPECT_TRUE(std::get<bool>(analytics->last("setup_screen_drag_done")->properties.at("dropped")));
  // Probing goes on for 5 s, every 0.4 s, before the countdown starts.
  advance(std::chrono::milliseconds(4900));
  EXPECT_FALSE(setup.state().restartIn);
  const int probesIn5s = permissions.probes;
  EXPECT_GE(probesIn5s, 10);
  advance(std::chrono::milliseconds(500));
  ASSERT_EQ(setup.state().restartIn, 3);
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(setup.state().restartIn, 2);
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(setup.state().restartIn, 1);
  EXPECT_TRUE(spawned.empty());
  advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"-c", Model::relaunchScript, "/opt/orvanta/OrvantaRecorder",
                                                  "--no-hotkey", "--port", "7000"}));
  EXPECT_EQ(terminated, 1);
  EXPECT_FALSE(setup.state().restartIn);
  EXPECT_EQ(storedResume(), static_cast<int>(Step::permissions) + 1);
  EXPECT_TRUE(setup.screenRelaunched());
  EXPECT_EQ(analytics->count("setup_relaunch"), 1u);
  advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(spawned.size(), 1u);  // the countdown is over
}

TEST_F(SetupTest, GrantSeenDuringTheCountdownCancelsIt) {
  permissions.microphone = Authorization::authorized;
  Model setup(environment());
  setup.requestScreen();
  permissions.immediate = true;
  dragDone(true);
  advance(std::chrono::milliseconds(5500));
  ASSERT_EQ(setup.state().restartIn, 3);
  permissions.preflight = true;
  setup.startPolling();
  advance(std::chrono::milliseconds(800));
  EXPECT_FALSE(setup.state().restartIn);
  advance(std::chrono::milliseconds(4000));
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(terminated, 0);
}

TEST_F(SetupTest, GivingUpWithoutADropStartsNoCountdown) {
  Model setup(environment());
  setup.requestScreen();
  permissions.immediate = true;
  dragDone(false);
  advance(std::chrono::milliseconds(8000));
  EXPECT_FALSE(setup.state().restartIn);
  EXPECT_TRUE(spawned.empty());
  // A second request: the system will not ask again.
  setup.requestScreen();
  EXPECT_EQ(dragCalls, (std::vector<bool>{true, false}));
}

TEST_F(SetupTest, PassingProbeAfterTheDropEndsWithTheGrant) {
  Model setup(environment());
  setup.requestScreen();
  dragDone(true);
  permissions.probePasses = true;
  permissions.answerProbes();
  loop.runUntilIdle();
  EXPECT_EQ(setup.state().screen, Access::granted);
  advance(std::chrono::milliseconds(8000));
  EXPECT_FALSE(setup.state().restartIn);
}

TEST_F(SetupTest, RelaunchThatCannotStartKeepsTheRecorderRunning) {
  spawnWorks = false;
  Model setup(environment());
  ::testing::internal::CaptureStderr();
  setup.relaunch();
  const std::string traced = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(terminated, 0);
  EXPECT_FALSE(setup.screenRelaunched());  // the page keeps the restart-by-hand text
  EXPECT_NE(traced.find("relaunch for Screen Recording failed: Cannot start /bin/sh"), std::string::npos);
  EXPECT_EQ(traced.find("relaunching for Screen Recording"), std::string::npos);
}

TEST_F(SetupTest, RelaunchPassesArgumentsAsPositionalParameters) {
  // A stand-in recorder that writes the arguments it got, one per line.
  const auto program = dir.path() / "recorder with space";
  const auto out = dir.path() / "args.txt";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << "'\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const std::vector<std::string> launch{
      "--port",   "7000", "$(touch " + (dir.path() / "pwned").string() + ")", "a\"; touch x; \"b", "--reset-onboarding",
      "two words"};
  auto arguments = Model::relaunchArguments(program, launch);
  std::string command = "/bin/sh";
  for (auto& a : arguments) {
    std::string quoted = "'";
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"--port", "7000", launch[2], launch[3], "two words"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST_F(SetupTest, TestTakeCompletesTheSetupBeforeTheTakeStarts) {
  defaults.set("setupResumeStep", 5);
  defaults.set("setupScreenRelaunched", true);
  grantReady();
  Model setup(environment());
  std::vector<std::string> order;
  setup.finish = [&] { order.push_back("finish"); };
  setup.recordTestTake = [&](bool autoStop) {
    order.push_back(autoStop ? "take autoStop" : "take");
    EXPECT_EQ(defaults.value("setupCompletedVersion"), nlohmann::json(1));
    EXPECT_FALSE(defaults.value("setupResumeStep"));
  };
  setup.startTestTake(true);
  EXPECT_EQ(order, (std::vector<std::string>{"finish", "take autoStop"}));
  EXPECT_FALSE(std::get<bool>(analytics->last("setup_test_take")->properties.at("hotkey")));
  EXPECT_FALSE(defaults.value("setupScreenRelaunched"));
  // The next launch does not show the setup for an unfinished flow any more.
  EXPECT_EQ(defaults.value("setupResumeStep"), std::nullopt);
}

TEST_F(SetupTest, ClosingOnTheAssistantPageResumesThereNextTime) {
  grantReady();
  {
    Model setup(environment());
    setup.go(1);
    setup.go(1);
    ASSERT_EQ(setup.state().step, Step::claude);
  }
  platform::UserDefaults reread{defaults.file()};
  testing::FakePermissions again{reread};
  again.preflight = true;
  again.microphone = Authorization::authorized;
  Model::Environment next{.loop = loop, .defaults = reread, .permissions = again};
  next.clock = &clock;
  Model setup(std::move(next));
  EXPECT_EQ(setup.state().step, Step::claude);
}

TEST_F(SetupTest, ViewsSeeEveryChangeOnce) {
  Model setup(environment());
  std::vector<Model::State> seen;
  auto sub = setup.published().subscribe(loop, [&](const Model::State& s) { seen.push_back(s); });
  loop.runUntilIdle();
  setup.refresh();  // nothing changed: nothing published
  loop.runUntilIdle();
  EXPECT_EQ(seen.size(), 1u);
  setup.go(1);
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back().step, Step::models);
}

}  // namespace
}  // namespace recorder
