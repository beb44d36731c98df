// Camera and microphone sub-commands: the device lists, a movie played as camera and microphone,
// and the default microphone's levels.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "tests/harness/harness.h"

namespace {

using nlohmann::ordered_json;
using recorder::CameraMicSource;
using recorder::CaptureDevice;
using CaptureReport = recorder::SyncManifest::Capture;
using Clock = std::chrono::steady_clock;

ordered_json deviceJson(const CaptureDevice& device) {
  return {{"uniqueID", device.uniqueID},    {"name", device.localizedName},
          {"model", device.modelID},        {"manufacturer", device.manufacturer},
          {"type", device.deviceType},      {"transport", recorder::transportName(device.transportType)},
          {"suspended", device.isSuspended}};
}

ordered_json reportJson(const CaptureReport& report) {
  ordered_json out = ordered_json::object();
  auto device = [](const CaptureReport::Device& d) {
    ordered_json j = {{"name", d.name},
                      {"model", d.model},
                      {"manufacturer", d.manufacturer},
                      {"type", d.type},
                      {"transport", d.transport}};
    if (d.width) j["width"] = *d.width;
    if (d.height) j["height"] = *d.height;
    if (d.fps) j["fps"] = *d.fps;
    if (d.reportedLatencyMs) j["reportedLatencyMs"] = *d.reportedLatencyMs;
    if (d.sampleRate) j["sampleRate"] = *d.sampleRate;
    return j;
  };
  auto age = [](const CaptureReport::Age& a) {
    return ordered_json{{"samples", a.samples}, {"meanMs", a.meanMs}, {"minMs", a.minMs}, {"maxMs", a.maxMs}};
  };
  if (report.camera) out["camera"] = device(*report.camera);
  if (report.cameraFrameAgeMs) out["cameraFrameAgeMs"] = age(*report.cameraFrameAgeMs);
  if (report.cameraMinusMicAgeMs) out["cameraMinusMicAgeMs"] = *report.cameraMinusMicAgeMs;
  if (report.micBufferAgeMs) out["micBufferAgeMs"] = age(*report.micBufferAgeMs);
  if (report.microphone) out["microphone"] = device(*report.microphone);
  return out;
}

// What a source delivered during a run, as its client heard it.
struct Run final : recorder::CaptureClient {
  std::mutex mutex;
  Clock::time_point began = Clock::now();
  ordered_json live = ordered_json::array();  // {"event", "atMs"} in order
  int64_t frames = 0, buffers = 0;
  int64_t lastFrameNs = 0, lastAudioNs = 0;
  double maxFrameStepMs = 0, maxAudioStepMs = 0;
  bool frameTimesIncrease = true, audioTimesIncrease = true;
  std::vector<float> levels;
  std::condition_variable changed;

  // This run as the client of a start; the command keeps the run alive.
  std::shared_ptr<recorder::CaptureClient> client() { return {std::shared_ptr<void>(), this}; }

  void started(recorder::CaptureTrack track) override {
    if (track == recorder::CaptureTrack::camera) event("camera-live");
    if (track == recorder::CaptureTrack::microphone) event("microphone-live");
  }
  void failed(recorder::CaptureTrack track, const platform::Error& error) override {
    if (track == recorder::CaptureTrack::camera) event("camera-unavailable: " + error.message());
  }
  void dropped(recorder::CaptureTrack, std::string_view) override {}
  void frame(recorder::CaptureTrack track, const platform::SampleBuffer& b) override {
    std::lock_guard guard(mutex);
    if (track == recorder::CaptureTrack::camera) {
      ++frames;
      step(b.presentationTime().nanoseconds(), lastFrameNs, maxFrameStepMs, frameTimesIncrease);
    } else if (track == recorder::CaptureTrack::microphone) {
      ++buffers;
      step(b.presentationTime().nanoseconds(), lastAudioNs, maxAudioStepMs, audioTimesIncrease);
      levels.push_back(CameraMicSource::level(b));
    }
    changed.notify_all();
  }
  // Waits until `done` holds (checked under the lock at every delivery) or `seconds` have passed.
  template <class Done>
  void waitUntil(double seconds, Done done) {
    std::unique_lock guard(mutex);
    changed.wait_for(guard, std::chrono::duration<double>(seconds), done);
  }
  void event(const std::string& name) {
    std::lock_guard guard(mutex);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    live.push_back({{"event", name}, {"atMs", ms}});
  }
  static void step(int64_t ns, int64_t& last, double& maxStep, bool& increasing) {
    if (last != 0) {
      increasing = increasing && ns > last;
      maxStep = std::max(maxStep, static_cast<double>(ns - last) / 1e6);
    }
    last = ns;
  }
  size_t count(const std::string& name) {
    return static_cast<size_t>(
        std::count_if(live.begin(), live.end(), [&](const auto& e) { return e["event"] == name; }));
  }
};

const harness::HarnessCommand kDevices{
    "devices", "devices", [](harness::Args&) {
      ordered_json out;
      out["cameras"] = ordered_json::array();
      for (const auto& camera : CameraMicSource::cameras(recorder::CaptureSystem::shared()))
        out["cameras"].push_back(deviceJson(camera));
      out["microphones"] = ordered_json::array();
      for (const auto& mic : CameraMicSource::microphones(recorder::CaptureSystem::shared()))
        out["microphones"].push_back(deviceJson(mic));
      auto camera = CameraMicSource::defaultCamera(recorder::CaptureSystem::shared());
      out["defaultCameraID"] = camera ? ordered_json(camera->uniqueID) : ordered_json(nullptr);
      auto mic = recorder::CaptureSystem::shared().defaultAudioDeviceID();
      out["defaultMicrophoneID"] = mic ? ordered_json(*mic) : ordered_json(nullptr);
      std::cout << out.dump() << "\n";
      return 0;
    }};

const harness::HarnessCommand kFakeAv{
    "fake-av",
    "fake-av --movie <file> --seconds N [--frames N]: plays for N seconds, or until N frames came (at most --seconds)",
    [](harness::Args& args) {
      auto movie = args.existingFile("movie");
      if (!movie) throw harness::UsageError("fake-av needs --movie <file>");
      if (!recorder::movieFileOpener()(*movie)) return harness::fail("Cannot play " + *movie);
      recorder::MovieCaptureSystem movieSystem(*movie);
      Run run;
      auto source = std::make_shared<CameraMicSource>(movieSystem);
      source->start({std::nullopt, true, std::nullopt, true, std::nullopt}, run.client());
      const int64_t frames = args.integer("frames", 0, 0, 1'000'000'000);
      run.waitUntil(args.seconds("seconds", 5), [&] { return frames > 0 && run.frames >= frames; });
      auto state = source->cameraState();
      ordered_json out;
      {
        // Reported before the stop: a delivery under way when it is asked for may announce again.
        std::lock_guard guard(run.mutex);
        out["live"] = run.live;
        out["cameraLive"] = run.count("camera-live");
        out["microphoneLive"] = run.count("microphone-live");
      }
      source->stop();
      source->drain();
      std::lock_guard guard(run.mutex);
      out["cameraName"] = state.cameraName ? ordered_json(*state.cameraName) : ordered_json(nullptr);
      out["frames"] = run.frames;
      out["buffers"] = run.buffers;
      out["maxFrameStepMs"] = run.maxFrameStepMs;
      out["maxAudioStepMs"] = run.maxAudioStepMs;
      out["frameTimesIncrease"] = run.frameTimesIncrease;
      out["audioTimesIncrease"] = run.audioTimesIncrease;
      out["capture"] = reportJson(source->captureReport());
      std::cout << out.dump() << "\n";
      return 0;
    }};

const harness::HarnessCommand kMic{
    "mic", "mic --seconds N [--until-heard]: listens N seconds, or until a sound is heard (at most --seconds)",
    [](harness::Args& args) {
      Run run;
      auto source = std::make_shared<CameraMicSource>(recorder::CaptureSystem::shared());
      source->start({std::nullopt, false, std::nullopt, true, std::nullopt}, run.client());
      const bool untilHeard = args.flag("until-heard");
      run.waitUntil(args.seconds("seconds", 3), [&] {
        return untilHeard && std::any_of(run.levels.begin(), run.levels.end(), [](float level) { return level > 0; });
      });
      source->stop();
      source->drain();
      std::lock_guard guard(run.mutex);
      ordered_json out;
      out["microphoneLive"] = run.count("microphone-live") > 0;
      out["buffers"] = run.buffers;
      out["maxLevel"] = run.levels.empty() ? 0.f : *std::max_element(run.levels.begin(), run.levels.end());
      double sum = 0;
      for (float level : run.levels) sum += level;
      out["meanLevel"] = run.levels.empty() ? 0.0 : sum / static_cast<double>(run.levels.size());
      out["capture"] = reportJson(source->captureReport());
      std::cout << out.dump() << "\n";
      return out["microphoneLive"].get<bool>() ? 0 : 1;
    }};

}  // namespace
