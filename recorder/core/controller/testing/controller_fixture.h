// A controller on fake sources, a manual clock and a pumped main loop, for the controller's
// tests: the screen, camera and microphone deliver only what the test pushes, take files are
// written by fake movie writers into a temporary recordings folder, and analytics, live share
// and transcriber are recording doubles.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/input/fake_input.h"
#include "platform/core/concurrency/main_loop.h"
#include "tests/support/fake_asset_writer.h"
#include "recorder/capture/devices/capture_test_support.h"
#include "recorder/capture/screen/fake_screen_capture.h"
#include "recorder/capture/signals/signals_test_support.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/take/take_recovery.h"
#include "recorder/core/take/testing/recording_neighbours.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace recorder::testing {

// The controller's status after a save, or after a failure.
inline RecorderController::Status savedStatus(std::string text = "Saved", bool linkCopied = false) {
  return {RecorderController::Status::Kind::saved, std::move(text), linkCopied};
}
inline RecorderController::Status failedStatus(std::string text) {
  return {RecorderController::Status::Kind::failed, std::move(text)};
}

class ControllerFixture {
 public:
  using Phase = RecorderController::Phase;
  static constexpr int64_t kClockStart = 1'000'000'000'000;

  explicit ControllerFixture(bool rpcMode = false) {
    // Trace lines go to a log file under a throw-away home folder (resolved once per process).
    static testing_support::TempDir home("orvanta-controller-home");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("FRAMEWELL_TAKES_DIR", dir().c_str(), 1);
    platform::DisplayInfo display;
    display.id = 7;
    display.name = "screen";
    display.bounds = {0, 0, 1280, 720};
    display.rootBounds = {0, 0, 1280, 720};
    display.isMain = true;
    backend->displays = {display};
    system.cameras = {device("cam", "USB Camera")};
    system.microphones = {device("mic", "USB Mic")};
    system.defaultMicrophone = "mic";
    system.preferredCamera = "cam";
    // The recorder has asked for screen access before (a first run asks the display server first).
    defaults.set("setupScreenRequested", true);
    rpcMode_ = rpcMode;
  }

  ~ControllerFixture() {
    controller.reset();
    takeQueueHeld = false;
    settle();  // what the take queue still does reaches the loop before it goes
    // A recovery the last warm-up began reads the folder that goes with the fixture, and must not
    // outlive the test program's static objects.
    TakeRecovery::waitForBackground();
  }

  // Makes the controller (after the test adjusted the dependencies).
  RecorderController& make() {
    RecorderController::Dependencies d;
    d.loop = &loop;
    d.clock = &clock;
    d.wallNow = [this] { return wallStart + std::chrono::nanoseconds(clock.nowNanoseconds() - kClockStart); };
    d.screen = screen;
    d.av = av;
    d.screenAccess = &access;
    d.defaults = &defaults;
    d.analytics = analytics;
    d.brand = brand;
    d.sharing.account = [] { return std::optional<ReelhouseAccount>(); };
    d.sharing.credentials = [this](const std::optional<ReelhouseAccount>&) { return credentials; };
    d.sharing.makeLiveShare = [this](const LiveShare::Config& config, platform::Size size, LiveShare::PictureSource s,
                                     LiveShare::PictureSource c) -> std::shared_ptr<LiveShare> {
      made.push_back({config, size, std::move(s), std::move(c)});
      share = std::make_shared<RecordingLiveShare>();
      share->link = shareLink;
      share->answersAfter = shareAnswersAfter;
      return share;
    };
    d.sharing.sendTranscript = [this](const std::vector<TranscriptWord>& words, const std::filesystem::path& file) {
      sentTranscripts.emplace_back(words.size(), file);
    };
    d.copyToClipboard = [this](const std::string& text) { clipboard = text; };
    d.makeFilmstrip = [this](const std::filesystem::path&, const std::string& base, const std::filesystem::path&) {
      filmstrips.push_back(base);
    };
    d.displays.with = [this](uint32_t id) -> std::optional<platform::DisplayInfo> {
      for (auto& display : backend->displays)
        if (display.id == id) return display;
      return std::nullopt;
    };
    d.displays.underMouse = [this] { return std::optional<platform::DisplayInfo>(backend->displays.front()); };
    d.displays.main = d.displays.underMouse;
    d.desktop.frontmostProcess = [this] { return frontmost; };
    d.desktop.hideOthers = [](std::optional<int32_t>) {};
    d.desktop.restore = [] {};
    d.desktop.currentArea = [](const RecordArea& a) { return std::optional<RecordArea>(a); };
    d.desktop.raise = [this](const RecordArea& a) { desktopCalls.push_back("raise " + a.title()); };
    d.desktop.activate = [this](int32_t pid) { desktopCalls.push_back("activate " + std::to_string(pid)); };
    d.desktop.pick = [this](std::function<void(std::optional<RecorderController::Desktop::Picked>)> done) {
      desktopCalls.push_back("pick");
      answerPick = std::move(done);
    };
    d.desktop.areaOf = [](const capture_overlay::Target& t, const capture_overlay::Pick& p) {
      return RecordArea::from(t, p, RecordArea::Desktop{});
    };
    d.takeServices = services();
    controller = std::make_unique<RecorderController>(rpcMode_, std::move(d));
    phaseWatch = controller->published().phase.subscribe(loop, [this](const Phase& p) { phases.push_back(p); });
    return *controller;
  }

  // --- Time and the main loop.
  void advance(double seconds) {
    clock.advance(std::llround(seconds * 1e9));
    settle();
  }
  // Runs what is due on the main loop, and what that hands to the screen source and the take
  // queue and back, until they rest (a few rounds: opening, stopping and saving a take go back and forth).
  void settle() {
    loop.runUntilIdle();
    for (int round = 0; round < 4 && !takeQueueHeld; ++round) {
      screen->drain();
      RecorderController::takeQueue().sync([] {});
      loop.runUntilIdle();
    }
  }
  // Set while a test holds work on the take queue or the screen source's queue: the helpers do not
  // wait for them.
  bool takeQueueHeld = false;
  // Pumps the main loop until `condition` holds (the sources deliver on their own threads).
  bool until(const std::function<bool()>& condition) { return loop.runUntil(condition, std::chrono::seconds(20)); }
  bool untilPhase(Phase p) {
    return until([&] { return controller->phase() == p; });
  }

  // --- The sources.
  void screenFrame(int width = 1280, int height = 720) {
    screen->drain();  // a stop still queued there leaves the last stream looking live
    until([&] {
      const auto stream = backend->lastStream();
      return stream && stream->started && !stream->stopped;  // the source's queue may still be starting it
    });
    backend->lastStream()->deliver(
        platform::SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, width, height),
                                      clock.now(), platform::MediaTime(1, 60), platform::FrameStatus::Complete));
    screen->drain();  // the source's callbacks have posted to the main loop
    settle();
  }
  void cameraFrame(int width = 640, int height = 480) {
    av->drain();  // a stop still queued there leaves the last camera looking live
    until([&] {
      auto started = system.snapshot();
      return !started.cameras.empty() && !started.cameras.back().second->stopped->load();
    });
    system.snapshot().cameras.back().second->push(
        platform::SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::NV12, width, height),
                                      clock.now(), platform::MediaTime(1, 30)));
    av->drain();
    settle();
  }
  void micAudio() {
    av->drain();
    until([&] {
      auto started = system.snapshot();
      return !started.microphones.empty() && !started.microphones.back().second->stopped->load();
    });
    auto payload = std::make_shared<platform::AudioPayload>();
    payload->format = {48000, 1, platform::SampleFormat::Float32};
    payload->bytes.resize(480 * 4);
    system.snapshot().microphones.back().second->push(platform::SampleBuffer::audio(payload, clock.now()));
    av->drain();
    settle();
  }
  // Warms up from the hotkey with every source live, which rolls the take.
  void rollFromHotkey() {
    controller->hotkeyPressed();
    liveUntil(Phase::rolling);
  }
  // Warms up without rolling ("Show Recorder") until every source is live.
  void readyFromShow() {
    controller->showReady();
    liveUntil(Phase::ready);
  }
  // Every source delivers until the controller reaches `phase`.
  void liveUntil(Phase phase) {
    settle();
    screenFrame();
    cameraFrame();
    micAudio();
    ASSERT_TRUE(untilPhase(phase));
  }
  // Rolls a take and stops it, up to where its movies finish: a test that holds the take queue
  // there (through `whileFinishing`) keeps the controller finalizing.
  void rollAndStopHeldAtTheFinish() {
    rollFromHotkey();
    takeQueueHeld = true;
    controller->stop();
    loop.runUntilIdle();
    clock.advance(80'000'000);  // the settle before the finish
    loop.runUntilIdle();
  }
  // Stops the rolling take and waits until the controller is idle again.
  void stopAndWait() {
    controller->stop();
    waitForSave();
  }
  // After a stop: lets the 80 ms settle pass and waits until the controller is idle again.
  void waitForSave() {
    loop.runUntilIdle();  // the stop task starts and sleeps
    advance(0.08);
    ASSERT_TRUE(until([&] {
      advance(0);
      return controller->phase() == Phase::idle;
    }));
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir()))
      if (e.path() != defaultsFile()) names.push_back(e.path().filename().string());  // the settings, not a take's
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::filesystem::path& dir() const { return tmp.path(); }

  // What the signals recorder reads, first: it outlives everything that may hold a take.
  FakeAccessibility accessibility_;
  FakeWorkspace workspace_;
  FakeRecognizer recognizer_;
  testing_support::TempDir tmp{"orvanta-controller"};
  platform::ManualClock clock{kClockStart};
  platform::WallTime wallStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + std::chrono::hours(14);
  platform::MainLoop loop{clock};
  std::shared_ptr<FakeScreenCapture> backend = std::make_shared<FakeScreenCapture>();
  // Shared: a question on the system-query queue holds the devices it lists.
  std::shared_ptr<FakeCaptureSystem> devices = std::make_shared<FakeCaptureSystem>();
  FakeCaptureSystem& system = *devices;
  std::shared_ptr<ScreenSource> screen = std::make_shared<ScreenSource>(backend);
  std::shared_ptr<CameraMicSource> av = std::make_shared<CameraMicSource>(system, clock);
  ScreenAccess access{
      ScreenAccess::Dependencies{backend, {[] { return true; }, [] {}}, std::chrono::milliseconds(100)}};
  std::filesystem::path defaultsFile() const { return tmp.path() / "defaults.json"; }
  platform::UserDefaults defaults{defaultsFile()};
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  Brand brand;
  std::optional<ShareCredentials> credentials;
  std::optional<LiveShare::Link> shareLink;
  std::chrono::nanoseconds shareAnswersAfter{0};  // the share's delay before it gives the link
  std::shared_ptr<RecordingLiveShare> share;
  std::vector<RecordingLiveShare::Made> made;
  std::vector<std::pair<size_t, std::filesystem::path>> sentTranscripts;
  std::string clipboard;
  std::vector<std::string> filmstrips;
  // The desktop: the front application, what was asked of it, and the open picker's answer.
  std::optional<int32_t> frontmost;
  std::vector<std::string> desktopCalls;
  std::function<void(std::optional<RecorderController::Desktop::Picked>)> answerPick;
  // The transcriber of the latest take with a microphone; set `transcriberImmediate` before it is made.
  ScriptedTranscriber* transcriber = nullptr;
  bool transcriberImmediate = true;
  std::optional<std::string> transcriberMissing;  // the transcriber's finish throws NoTranscript with it
  bool failScreenFinish = false;                  // the screen movie fails to finish: the save fails
  // Run where a take's movie writers are made (as its files open) and where they finish; a test
  // holds slow work there. Set before the take is made.
  std::function<void()> whileOpening, whileFinishing;
  // The fake movie writers made so far, with their files' names, in the order made.
  std::vector<std::pair<std::string, platform::FakeAssetWriter*>> writers;
  std::unique_ptr<RecorderController> controller;
  std::vector<Phase> phases;
  platform::Subscription phaseWatch;

 private:
  static CaptureDevice device(const std::string& id, const std::string& name) {
    CaptureDevice d;
    d.uniqueID = id;
    d.localizedName = name;
    d.deviceType = kExternalDevice;
    d.transportType = static_cast<int32_t>(transportCode("usb "));
    return d;
  }

  TakeSession::Services services() {
    TakeSession::Services s;
    s.makeWriter = [this](const std::filesystem::path& url) {
      if (whileOpening) whileOpening();
      std::ofstream(url).put('\0');
      auto writer = std::make_unique<platform::FakeAssetWriter>();
      writer->failToFinish = failScreenFinish && !url.filename().string().ends_with("_webcam.mov");
      writer->whileFinishing = whileFinishing;
      writers.emplace_back(url.filename().string(), writer.get());
      return writer;
    };
    s.makeTranscriber = [this] {
      auto t = std::make_unique<ScriptedTranscriber>();
      t->immediate = transcriberImmediate;
      t->missing = transcriberMissing;
      transcriber = t.get();
      return t;
    };
    s.cursorInput = [] {
      return CursorRecorder::Input{std::make_shared<platform::FakeInputMonitor>(),
                                   std::make_shared<platform::FakePointerState>()};
    };
    s.signalsEnvironment = [this] {
      SignalsRecorder::Environment env;
      env.clock = &clock;
      env.accessibility = &accessibility_;
      env.workspace = &workspace_;
      env.events = std::make_shared<platform::FakeInputMonitor>();
      env.recognizer = &recognizer_;
      return env;
    };
    return s;
  }

  bool rpcMode_ = false;
};

}  // namespace recorder::testing
