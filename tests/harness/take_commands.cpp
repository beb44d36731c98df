// recorder-harness take: records one take from the live X display and a movie played as camera
// and microphone, the way the recorder's controller does: warm the sources, open the take,
// roll at one host-clock instant, feed the buffers into it, stop, drain and save (or discard).
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/capture/x11/displays.h"
#include "platform/core/time/wall_clock.h"
#include "recorder/app/composition/composition.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "recorder/capture/screen/screen_source.h"
#include "recorder/core/take/frame_aspect.h"
#include "recorder/base/foundation/host_clock.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/core/take/take_feed.h"
#include "recorder/core/take/take_session.h"
#include "tests/harness/harness.h"
#include "tests/harness/movie_stats.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::MediaTime;
using platform::SampleBuffer;
using recorder::CameraMicSource;
using recorder::ScreenSource;
using recorder::TakeSession;

// What the warm-up waits for, set from the sources' queues.
struct Liveness {
  std::mutex mutex;
  std::condition_variable changed;
  bool screen = false, camera = false, mic = false;
  std::optional<std::string> failure;  // the first source that could not be used, and why

  void started(recorder::CaptureTrack track) {
    {
      std::lock_guard lock(mutex);
      if (track == recorder::CaptureTrack::screen) screen = true;
      if (track == recorder::CaptureTrack::camera) camera = true;
      if (track == recorder::CaptureTrack::microphone) mic = true;
    }
    changed.notify_all();
  }
  void failed(recorder::CaptureTrack track, const platform::Error& error) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::string(recorder::rawValue(track)) + ": " + error.message();
    }
    changed.notify_all();
  }
  // True once every wanted source is live; false after `limit` or when one failed.
  bool waitFor(bool wantScreen, bool wantCamera, bool wantMic, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      return failure || ((!wantScreen || screen) && (!wantCamera || camera) && (!wantMic || mic));
    }) && !failure;
  }
};

struct PauseSpan {
  double startMs, endMs;
};

std::vector<PauseSpan> parsePauses(const harness::Args& args) {
  std::vector<PauseSpan> spans;
  if (auto spec = args.option("pause")) {
    auto colon = spec->find(':');
    if (colon == std::string::npos) throw harness::UsageError("--pause takes <startMs>:<endMs>");
    spans.push_back({harness::parseNumber(spec->substr(0, colon), "--pause"),
                     harness::parseNumber(spec->substr(colon + 1), "--pause")});
  }
  return spans;
}

json outputJson(const TakeSession::Output& out, const std::string& baseName) {
  json j = {
      {"baseName", baseName},
      {"screen", out.screen.string()},
      {"cursor", out.cursor.string()},
      {"signalCount", out.signalCount},
      {"screenStats", harness::statsJson(out.screenStats)},
      {"cursorDiagnostics",
       {{"eventCount", out.cursorDiagnostics.eventCount}, {"durationSeconds", out.cursorDiagnostics.durationSeconds}}}};
  if (out.webcam) j["webcam"] = out.webcam->string();
  if (out.signals) j["signals"] = out.signals->string();
  if (out.webcamStats) j["webcamStats"] = harness::statsJson(*out.webcamStats);
  if (out.screenAudioStartMs) j["screenAudioStartMs"] = *out.screenAudioStartMs;
  if (out.cursorDiagnostics.firstEventOffsetMs)
    j["cursorDiagnostics"]["firstEventOffsetMs"] = *out.cursorDiagnostics.firstEventOffsetMs;
  return j;
}

int runTake(harness::Args& args) {
  const double seconds = args.seconds("seconds", 5);
  // With --frames the take ends once its movie holds that many frames; --seconds is then a limit.
  const int64_t frames = args.integer("frames", 0, 0, 1'000'000);
  const std::optional<std::string> base = args.fileName("base");
  const bool wantMic = args.flag("mic");
  const bool systemAudio = args.flag("system-audio");
  std::optional<recorder::FrameAspect> studio;
  if (auto raw = args.option("studio")) {
    studio = recorder::frameAspect(*raw);
    if (!studio) return harness::fail("unknown studio aspect: " + *raw);
  }
  const bool face = studio.has_value();
  const bool wantCamera = args.flag("camera") || face;
  const std::vector<PauseSpan> pauses = parsePauses(args);
  std::optional<recorder::MovieCaptureSystem> movieSystem;
  if (auto movie = args.existingFile("movie")) movieSystem.emplace(*movie);
  const std::filesystem::path dir =
      args.option("out") ? std::filesystem::path(*args.option("out")) : recorder::ReelhouseFolder::ensure();
  std::filesystem::create_directories(dir);

  Liveness live;
  auto feed = std::make_shared<recorder::TakeFeed>(recorder::TakeFeed::Owner{
      .started = [&live](recorder::CaptureTrack track) { live.started(track); },
      .failed = [&live](recorder::CaptureTrack track, const platform::Error& error) { live.failed(track, error); },
  });
  ScreenSource screen(recorder::ScreenCaptureBackend::system());
  auto av = std::make_shared<CameraMicSource>(movieSystem ? static_cast<recorder::CaptureSystem&>(*movieSystem)
                                                          : recorder::CaptureSystem::shared());

  // Warm-up.
  auto displays = platform::DisplayList::current();
  if (!face) {
    if (displays.empty()) return harness::fail("No display to record (is DISPLAY set?)");
    screen.start({displays.front().id, std::nullopt, systemAudio}, feed);
  }
  if (wantCamera || wantMic) {
    std::optional<double> shape;
    if (studio == recorder::FrameAspect::portrait) shape = 0.5625;
    if (studio == recorder::FrameAspect::square) shape = 1.0;
    av->start({std::nullopt, wantCamera, std::nullopt, wantMic, shape}, feed);
  }
  if (!live.waitFor(!face, wantCamera, wantMic, 120s)) {
    screen.stop();
    av->stop();
    std::lock_guard lock(live.mutex);
    return harness::fail(live.failure ? *live.failure : "the sources did not become live within 120 s");
  }

  TakeSession::Plan plan;
  plan.microphone = wantMic;
  plan.face = face;
  if (face) {
    auto frame = av->latestCamera();
    for (int i = 0; !frame && i < 100; ++i) {
      std::this_thread::sleep_for(20ms);
      frame = av->latestCamera();
    }
    if (!frame) return harness::fail("no camera frame");
    platform::Size cameraSize{double(frame->imageBuffer()->width()), double(frame->imageBuffer()->height())};
    plan.screenSize = recorder::studioFrameSize(cameraSize, studio);
    plan.geometry = recorder::CaptureGeometry(0, 1.0, {0, 0, plan.screenSize.width, plan.screenSize.height},
                                              {0, 0, plan.screenSize.width, plan.screenSize.height});
  } else {
    plan.screenSize = screen.outputSize();
    plan.geometry = recorder::CaptureGeometry(displays.front().id, 1.0, std::nullopt, displays);
    plan.systemAudio = systemAudio;
    if (wantCamera) {
      if (auto frame = av->latestCamera())
        plan.cameraSize = platform::Size{double(frame->imageBuffer()->width()), double(frame->imageBuffer()->height())};
    }
  }

  auto take = std::make_shared<TakeSession>(dir, plan, recorder::composition::takeServices());
  take->screenFrameSource = [&screen] { return screen.latest(); };

  // Roll.
  const platform::Clock& clock = recorder::HostClock::clock();
  const MediaTime roll = clock.now();
  const std::string baseName = base.value_or("Take_" + platform::formatTakeStamp(std::chrono::system_clock::now()));
  take->begin(roll, face ? std::nullopt : screen.latest(), av->latestCamera());
  take->startRecorders();
  feed->record(take);

  auto sleepUntilMs = [&](double ms) {
    const MediaTime due = roll + MediaTime::fromSeconds(ms / 1000.0);
    const int64_t waitNs = (due - clock.now()).nanoseconds();
    if (waitNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(waitNs));
    return due;
  };
  for (const PauseSpan& p : pauses) {
    if (p.startMs < seconds * 1000) take->pause(sleepUntilMs(p.startMs));
    if (p.endMs < seconds * 1000) take->resume(sleepUntilMs(p.endMs));
  }
  if (frames > 0) {
    const MediaTime limit = roll + MediaTime::fromSeconds(seconds);
    while (take->screenWriter().stats().frameCount < frames && clock.now() < limit) std::this_thread::sleep_for(20ms);
  } else {
    sleepUntilMs(seconds * 1000);
  }

  // Stop: close the writers' windows, let the last buffers in flight arrive, then drain.
  const MediaTime stopAt = clock.now();
  take->screenWriter().stop(stopAt);
  if (take->webcamWriter()) take->webcamWriter()->stop(stopAt);
  std::this_thread::sleep_for(80ms);
  feed->record(nullptr);
  std::optional<SampleBuffer> tail = face ? std::nullopt : screen.latest();
  screen.stop();
  screen.drain();
  av->stop();
  av->drain();

  if (args.flag("discard")) {
    take->discard();
    std::cout << json{{"discarded", true}}.dump() << "\n";
    return 0;
  }
  take->resume(stopAt);
  TakeSession::Output out = take->finish(stopAt, tail, baseName);
  take->markSaved();  // the harness writes no manifest: its take is whole once the files are named
  std::cout << outputJson(out, baseName).dump() << "\n";
  return 0;
}

const harness::HarnessCommand kTake{
    "take",
    "take [--movie <file>] [--seconds N] [--frames N] [--camera] [--mic] [--system-audio] [--studio <aspect>] "
    "[--pause <startMs>:<endMs>] [--discard] [--out <folder>] [--base <name>]",
    runTake};

}  // namespace
