#include "recorder/capture/camera/camera_mic_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "recorder/capture/camera/camera_test_support.h"
#include "recorder/capture/devices/capture_test_support.h"

namespace recorder {
namespace {

using platform::MediaTime;
using platform::SampleBuffer;
using testing::CallbackLog;
using testing::FakeCaptureSystem;

CaptureDevice device(const std::string& id, const std::string& name, const char* type, bool suspended = false) {
  CaptureDevice d;
  d.uniqueID = id;
  d.localizedName = name;
  d.deviceType = type;
  d.isSuspended = suspended;
  d.transportType = static_cast<int32_t>(transportCode("usb "));
  return d;
}

SampleBuffer frameAt(int64_t ns) {
  return SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::NV12, 4, 2),
                             MediaTime::fromNanoseconds(ns));
}

SampleBuffer audioAt(int64_t ns, std::vector<float> samples = std::vector<float>(480, 0.f)) {
  auto payload = std::make_shared<platform::AudioPayload>();
  payload->format = {48000, 1, platform::SampleFormat::Float32};
  payload->bytes.resize(samples.size() * sizeof(float));
  if (!samples.empty()) std::memcpy(payload->bytes.data(), samples.data(), payload->bytes.size());
  return SampleBuffer::audio(payload, MediaTime::fromNanoseconds(ns));
}

struct SourceFixture {
  FakeCaptureSystem system;
  platform::ManualClock clock{1'000'000'000'000};
  std::shared_ptr<CameraMicSource> source;
  CallbackLog log;

  SourceFixture() {
    system.cameras = {device("cam", "USB Camera", kExternalDevice)};
    system.microphones = {device("mic", "USB Mic", kExternalDevice)};
    system.defaultMicrophone = "mic";
    source = std::make_shared<CameraMicSource>(system, clock);
  }
  FakeCaptureSystem::Started waitForStarts(size_t cameras, size_t mics) {
    for (int i = 0; i < 1000; ++i) {
      auto started = system.snapshot();
      if (started.cameras.size() >= cameras && started.microphones.size() >= mics) return started;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "inputs were not started";
    return system.snapshot();
  }
};

// A device that does not start, is missing or fails while it runs is reported with the reason.
TEST(CameraMicSourceTest, DeviceFailuresReachTheHandlers) {
  struct Row {
    const char* name;
    bool cameraStartFails, micStartFails, noMicrophone;
    int failWhileRunning;  // 0 none, 1 the camera, 2 the microphone
    const char* line;
    const char* queue;
  } rows[] = {
      {"camera cannot start", true, false, false, 0, "unavailable failed USB Camera didn't start \u2014 busy",
       "reelhouse.av-session"},
      {"microphone cannot start", false, true, false, 0, "micUnavailable USB Mic didn't start \u2014 busy",
       "reelhouse.av-session"},
      {"no microphone at all", false, false, true, 0,
       "micUnavailable No microphone \u2014 the take records without one", "reelhouse.av-session"},
      {"camera unplugged while running", false, false, false, 1, "unavailable failed USB Camera stopped \u2014 gone",
       "reelhouse.camera"},
      {"microphone gone while running", false, false, false, 2, "micUnavailable USB Mic stopped \u2014 gone",
       "reelhouse.mic"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SourceFixture f;
    if (row.cameraStartFails) f.system.cameraStartError = platform::Error(platform::V4L2Code{EBUSY}, "busy");
    if (row.micStartFails) f.system.microphoneStartError = platform::Error(platform::PulseAudioCode::access, "busy");
    if (row.noMicrophone) f.system.microphones.clear();
    f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
    if (row.failWhileRunning) {
      auto started = f.waitForStarts(1, 1);
      (row.failWhileRunning == 1 ? started.cameras : started.microphones)
          .back()
          .second->fail(platform::Error(platform::V4L2Code::noDevice, "gone"));
    }
    ASSERT_TRUE(f.log.waitFor([&](const auto& lines) { return CallbackLog::countOf(lines, row.line) == 1; }));
    auto lines = f.log.lines();
    auto at = std::find(lines.begin(), lines.end(), row.line) - lines.begin();
    EXPECT_EQ(f.log.queues()[static_cast<size_t>(at)], row.queue);
  }
}

TEST(CameraMicSourceTest, LiveCallbacksReannounceAndReconfigure) {
  SourceFixture f;
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  auto started = f.waitForStarts(1, 1);
  ASSERT_EQ(started.cameras.back().first, "cam");
  ASSERT_EQ(started.microphones.back().first, "mic");

  auto camera = started.cameras.back().second;
  auto mic = started.microphones.back().second;
  camera->push(frameAt(1));
  camera->push(frameAt(2));
  mic->push(audioAt(3));
  ASSERT_TRUE(f.log.waitForCount("audio", 1));
  ASSERT_TRUE(f.log.waitForCount("frame", 2));
  auto lines = f.log.lines();
  auto queues = f.log.queues();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_EQ(CallbackLog::countOf(lines, "cameraLive"), 1u);
  EXPECT_LT(at("cameraLive"), at("frame 0.000000"));
  EXPECT_LT(at("micLive"), at("audio 0.000000"));
  EXPECT_EQ(queues[at("cameraLive")], "reelhouse.camera");
  EXPECT_EQ(queues[at("micLive")], "reelhouse.mic");
  auto state = f.source->cameraState();
  EXPECT_EQ(state.cameraName, "USB Camera");
  EXPECT_EQ(state.cameraSize, (platform::Size{4, 2}));
  EXPECT_FALSE(state.isContinuity);

  // The same arguments again only re-announce, on the session queue, camera first.
  f.log.clear();
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  ASSERT_TRUE(f.log.waitForCount("micLive", 1));
  EXPECT_EQ(f.log.lines(), (std::vector<std::string>{"cameraLive", "micLive"}));
  EXPECT_EQ(f.log.queues(), (std::vector<std::string>{"reelhouse.av-session", "reelhouse.av-session"}));
  EXPECT_EQ(f.system.snapshot().cameras.size(), 1u);

  // Another shape reconfigures: new inputs, live flags reset.
  f.log.clear();
  f.source->start({std::nullopt, true, std::nullopt, true, 1.0}, f.log.client());
  started = f.waitForStarts(2, 2);
  EXPECT_TRUE(camera->stopped->load());
  started.cameras.back().second->push(frameAt(4));
  ASSERT_TRUE(f.log.waitForCount("frame", 1));
  EXPECT_EQ(f.log.lines().front(), "cameraLive");

  // Wanting neither stops everything; doing it again re-announces nothing.
  f.source->start({std::nullopt, false, std::nullopt, false, std::nullopt}, f.log.client());
  f.source->start({std::nullopt, false, std::nullopt, false, std::nullopt}, f.log.client());
  f.source->drain();
  f.source->start({"cam", true, std::nullopt, false, std::nullopt}, f.log.client());
  started = f.waitForStarts(3, 2);
  EXPECT_TRUE(started.cameras[1].second->stopped->load());
  EXPECT_TRUE(started.microphones[1].second->stopped->load());
  EXPECT_EQ(CallbackLog::countOf(f.log.lines(), "cameraLive"), 1u);
}

TEST(CameraMicSourceTest, CameraChoiceAndUnavailableTexts) {
  struct Case {
    const char* label;
    std::vector<CaptureDevice> cameras;
    bool access;
    std::optional<std::string> requested;
    std::optional<std::string> chosen;
    std::string unavailable;  // the kind and the text
  };
  const auto builtIn = device("b", "Integrated Camera", kBuiltInWideAngleCamera);
  const auto external = device("e", "USB Camera", kExternalDevice);
  const auto asleep = device("b", "Integrated Camera", kBuiltInWideAngleCamera, true);
  const Case cases[] = {
      {"requested and present", {builtIn, external}, true, "e", "e", ""},
      {"requested but absent falls back", {external, builtIn}, true, "gone", "b", ""},
      {"requested but suspended: no fallback",
       {asleep, external},
       true,
       "b",
       std::nullopt,
       "suspended " + CameraMicSource::cameraSuspendedText("Integrated Camera")},
      {"no usable camera", {asleep}, true, std::nullopt, std::nullopt, "missing " + CameraMicSource::noCameraText()},
      {"access off",
       {builtIn},
       false,
       std::nullopt,
       std::nullopt,
       "accessOff " + CameraMicSource::cameraAccessOffText()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SourceFixture f;
    f.system.cameras = c.cameras;
    f.system.cameraAccess = c.access;
    f.source->start({c.requested, true, std::nullopt, true, std::nullopt}, f.log.client());
    auto started = f.waitForStarts(c.chosen ? 1 : 0, 1);  // the microphone is configured either way
    EXPECT_EQ(started.cameras.empty() ? std::nullopt : std::optional(started.cameras.back().first), c.chosen);
    auto lines = f.log.lines();
    if (c.unavailable.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"unavailable " + c.unavailable});
    }
  }
  EXPECT_EQ(
      CameraMicSource::cameraAccessOffText(),
      "Camera access is off — the video device (/dev/video*) won't open for you: join the \u201cvideo\u201d group "
      "and log in again");
}

TEST(CameraMicSourceTest, PhoneCameraIsLiveAfterFiveSteadyFrames) {
  struct Case {
    const char* label;
    std::vector<double> times;  // seconds
    int liveWithFrame;          // 1-based, 0 = never
  };
  const Case cases[] = {
      {"0.1 s apart", {0, 0.1, 0.2, 0.3, 0.4, 0.5}, 5},
      {"burst, then a gap", {0, 0.01, 0.02, 0.22, 0.32, 0.42, 0.52, 0.62}, 8},
      {"too slow", {0, 0.2, 0.4, 0.6, 0.8, 1.0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SourceFixture f;
    f.system.cameras = {device("p", "Phone Camera", kContinuityCamera)};
    f.source->start({std::nullopt, true, std::nullopt, false, std::nullopt}, f.log.client());
    auto camera = f.waitForStarts(1, 0).cameras.back().second;
    for (double t : c.times) camera->push(frameAt(static_cast<int64_t>(t * 1e9)));
    ASSERT_TRUE(f.log.waitForCount("frame", c.times.size()));
    auto lines = f.log.lines();
    auto live = std::find(lines.begin(), lines.end(), "cameraLive");
    EXPECT_EQ(live == lines.end() ? 0 : CallbackLog::countOf({lines.begin(), live}, "frame") + 1,
              static_cast<size_t>(c.liveWithFrame));
    EXPECT_TRUE(f.source->cameraState().isContinuity);
  }
}

TEST(CameraMicSourceTest, MeterLevels) {
  struct Case {
    const char* label;
    std::vector<float> samples;
    float level;
  };
  std::vector<float> square(480), sine(4800);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.f : -1.f;
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(0.01 * std::sqrt(2.0) * std::sin(2 * M_PI * i / 48.0));
  const Case cases[] = {
      {"silence", std::vector<float>(480, 0.f), 0.f},
      {"full-scale square", square, 1.f},
      {"sine at -40 dBFS", sine, 0.2f},
      {"-50 dBFS and below", std::vector<float>(100, 0.001f), 0.f},
      {"no samples", {}, 0.f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NEAR(CameraMicSource::level(audioAt(0, c.samples)), c.level, 1e-4);
  }
}

TEST(CameraMicSourceTest, AgesTakeOnlyFiniteValuesBelowTenSeconds) {
  struct Case {
    double value;
    bool taken;
  };
  const Case cases[] = {{10'000, false}, {-10'000, false},  {9'999.9, true}, {-50, true},
                        {NAN, false},    {INFINITY, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CameraMicSource::Ages ages;
    ages.add(c.value);
    EXPECT_EQ(ages.n, c.taken ? 1 : 0);
    if (c.taken) {
      EXPECT_EQ(ages.lo, c.value);
      EXPECT_EQ(ages.hi, c.value);
    }
  }
}

TEST(CameraMicSourceTest, CaptureReportFromFrameAges) {
  SourceFixture f;
  f.system.cameraFormat = CaptureInput::ActiveFormat{1280, 720, 1 / 30.0};
  f.system.latency = DeviceLatency{1.0, 48000};
  {
    SCOPED_TRACE("never configured");
    EXPECT_EQ(f.source->captureReport(), SyncManifest::Capture{});
  }
  f.source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, f.log.client());
  auto started = f.waitForStarts(1, 1);
  int64_t now = f.clock.nowNanoseconds();
  started.cameras.back().second->push(frameAt(now - 30'000'000));
  started.cameras.back().second->push(frameAt(now - 32'000'000));
  started.microphones.back().second->push(audioAt(now - 10'000'000));
  ASSERT_TRUE(f.log.waitForCount("frame", 2));
  ASSERT_TRUE(f.log.waitForCount("audio", 1));
  f.source->stop();
  f.source->drain();

  auto report = f.source->captureReport();  // after the stop: still the devices in use
  EXPECT_EQ(report.cameraFrameAgeMs, (SyncManifest::Capture::Age{2, 31.0, 30.0, 32.0}));
  EXPECT_EQ(report.micBufferAgeMs, (SyncManifest::Capture::Age{1, 10.0, 10.0, 10.0}));
  EXPECT_EQ(report.cameraMinusMicAgeMs, 21.0);
  ASSERT_TRUE(report.camera);
  EXPECT_EQ(report.camera->name, "USB Camera");
  EXPECT_EQ(report.camera->transport, "usb");
  EXPECT_EQ(report.camera->width, 1280);
  EXPECT_EQ(report.camera->height, 720);
  EXPECT_EQ(report.camera->fps, 30.0);
  EXPECT_FALSE(report.camera->reportedLatencyMs);
  ASSERT_TRUE(report.microphone);
  EXPECT_EQ(report.microphone->reportedLatencyMs, 1.0);
  EXPECT_EQ(report.microphone->sampleRate, 48000);
  EXPECT_FALSE(report.microphone->width);

  f.source->resetAges();
  f.source->start({std::nullopt, false, std::nullopt, true, std::nullopt}, f.log.client());
  started = f.waitForStarts(1, 2);
  started.microphones.back().second->push(audioAt(now - 12'250'000));
  ASSERT_TRUE(f.log.waitForCount("audio", 2));
  report = f.source->captureReport();
  EXPECT_EQ(report.micBufferAgeMs, (SyncManifest::Capture::Age{1, 12.3, 12.3, 12.3}));
  EXPECT_FALSE(report.cameraFrameAgeMs);
  EXPECT_FALSE(report.cameraMinusMicAgeMs);
  EXPECT_FALSE(report.camera);
}

}  // namespace
}  // namespace recorder
