// recorder-harness record: drives the real recorder controller headlessly, with the real screen
// source on the X display and a movie as camera and microphone ($ORVANTA_FAKE_CAMERA or
// --movie). It prints the controller's phase changes, the analytics events it sent and what it
// reported to its owners as JSON lines, and waits for the work that follows a save (filmstrip,
// late transcript) before it exits.
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "recorder/app/composition/composition.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/take/testing/recording_neighbours.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/core/take/filmstrip.h"
#include "recorder/services/transcription/live/live_transcriber.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "tests/harness/harness.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using recorder::RecorderController;
using Phase = RecorderController::Phase;

std::mutex outputMutex;
void emit(const json& line) {
  std::lock_guard guard(outputMutex);
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

json propertiesJson(const recorder::AnalyticsProperties& properties) {
  json j = json::object();
  for (const auto& [key, value] : properties) std::visit([&, k = key](const auto& v) { j[k] = v; }, value);
  return j;
}

// A camera that is found and opens but never delivers a frame; microphones are the system's.
class DeadCameraSystem final : public recorder::CaptureSystem {
 public:
  explicit DeadCameraSystem(CaptureSystem& inner) : inner_(inner) {
    camera_.uniqueID = "dead-camera";
    camera_.localizedName = "Dead Camera";
    camera_.deviceType = recorder::kExternalDevice;
  }
  std::vector<recorder::CaptureDevice> videoDevices() const override { return {camera_}; }
  std::vector<recorder::CaptureDevice> audioDevices() const override { return inner_.audioDevices(); }
  std::optional<std::string> systemPreferredCameraID() const override { return camera_.uniqueID; }
  std::optional<std::string> defaultAudioDeviceID() const override { return inner_.defaultAudioDeviceID(); }
  bool accessAllowed(MediaType type) const override { return type == MediaType::Video || inner_.accessAllowed(type); }
  std::optional<recorder::DeviceLatency> audioLatency(const std::string& id) const override {
    return inner_.audioLatency(id);
  }
  std::unique_ptr<recorder::CaptureInput> startCamera(const recorder::CaptureDevice&, platform::SerialQueue&,
                                                      BufferHandler, ErrorHandler) override {
    struct Silent final : recorder::CaptureInput {
      void stop() override {}
    };
    return std::make_unique<Silent>();
  }
  std::unique_ptr<recorder::CaptureInput> startMicrophone(const recorder::CaptureDevice& device,
                                                          const platform::AudioFormat& format,
                                                          platform::SerialQueue& queue, BufferHandler onBuffer,
                                                          ErrorHandler onError) override {
    return inner_.startMicrophone(device, format, queue, std::move(onBuffer), std::move(onError));
  }
  std::unique_ptr<recorder::DeviceWatch> watchDevices(std::function<void()> onChange) override {
    return inner_.watchDevices(std::move(onChange));
  }

 private:
  CaptureSystem& inner_;
  recorder::CaptureDevice camera_;
};

// The transcriber a take is made with: words at once, words after a delay, an engine that fails,
// or the real speech engine on the models in the home folder.
recorder::TranscriberFactory transcriberFactory(const std::string& kind) {
  if (kind == "scripted") return [] { return std::make_unique<recorder::testing::ScriptedTranscriber>(); };
  if (kind.rfind("slow:", 0) == 0) {
    const double ms = harness::parseNumber(kind.substr(5), "--transcriber slow:<ms>");
    if (!(ms >= 0 && ms <= 600000)) throw std::invalid_argument("--transcriber slow:<ms> takes 0 to 600000 ms");
    return [ms] {
      auto t = std::make_unique<recorder::testing::ScriptedTranscriber>();
      t->immediate = false;
      t->finishDelay = std::chrono::milliseconds(static_cast<int64_t>(ms));
      return t;
    };
  }
  if (kind == "failing") return [] { return std::make_unique<recorder::testing::FailingTranscriber>(); };
  if (kind == "engine") return recorder::LiveTranscriber::factory();
  throw std::invalid_argument("--transcriber takes scripted, slow:<ms>, failing or engine");
}

// How long a warm-up may take before the run gives up: generous, for a busy machine.
constexpr double kWarmUpSeconds = 120;

int runRecord(harness::Args& args) {
  const std::string triggerName = args.option("trigger", "hotkey");
  if (triggerName != "hotkey" && triggerName != "button" && triggerName != "remote")
    return harness::fail("--trigger takes hotkey, button or remote");
  const double seconds = args.number("seconds", 3);
  const bool cancels = args.option("cancel-after").has_value();
  const double cancelAfter = args.number("cancel-after", 0);
  if (!(seconds >= 0 && seconds <= 3600) || !(cancelAfter >= 0 && cancelAfter <= 3600))
    return harness::fail("--seconds and --cancel-after take 0 to 3600 seconds");
  std::optional<recorder::FrameAspect> studio;
  if (auto raw = args.option("studio")) {
    studio = recorder::frameAspect(*raw);
    if (!studio) return harness::fail("unknown studio aspect: " + *raw);
  }
  const bool deadCamera = args.flag("dead-camera");
  std::optional<std::filesystem::path> movie;
  if (!deadCamera) {
    if (auto given = args.option("movie")) {
      if (!std::filesystem::exists(*given)) return harness::fail("no movie at " + *given);
      movie = *given;
    } else {
      movie = recorder::MovieCaptureSystem::fromEnvironment();
    }
  }
  std::optional<recorder::MovieCaptureSystem> movieSystem;
  if (movie) movieSystem.emplace(*movie);

  platform::MainLoop loop;
  testing_support::TempDir scratch("orvanta-record");
  platform::UserDefaults defaults(scratch.path() / "defaults.json");

  auto analytics = std::make_shared<recorder::testing::RecordingAnalytics>();
  analytics->onEvent = [](const recorder::testing::RecordingAnalytics::Event& e) {
    emit({{"event", e.name}, {"properties", propertiesJson(e.properties)}});
  };
  std::mutex filmstripMutex;
  std::vector<std::thread> filmstrips;

  RecorderController::Dependencies d;
  d.loop = &loop;
  d.defaults = &defaults;
  d.analytics = analytics;
  if (deadCamera) {
    static DeadCameraSystem system(recorder::CaptureSystem::shared());
    d.av = std::make_shared<recorder::CameraMicSource>(system);
  } else if (movieSystem) {
    d.av = std::make_shared<recorder::CameraMicSource>(*movieSystem);
  }
  d.takeServices.makeTranscriber = transcriberFactory(args.option("transcriber", "scripted"));
  d.makeFilmstrip = [&](const std::filesystem::path& movie, const std::string& base, const std::filesystem::path& dir) {
    std::lock_guard guard(filmstripMutex);
    filmstrips.emplace_back([movie, base, dir] {
      try {
        recorder::Filmstrip::make(movie, base, dir);
        emit({{"filmstrip", base}});
      } catch (const std::exception& e) {
        emit({{"filmstripFailed", base}, {"error", e.what()}});
      }
    });
  };
  RecorderController controller(false, recorder::composition::withSystemBackends(std::move(d)));

  RecorderController::Settings settings = controller.settings();
  settings.camera = args.flag("camera") || deadCamera;
  settings.microphone = args.flag("mic");
  settings.systemAudio = args.flag("system-audio");
  settings.studioAspect = studio;
  controller.setSettings(settings);

  auto phaseWatch = controller.published().phase.subscribe(loop, [](const Phase& p) {
    emit({{"phase", std::string(recorder::rawValue(p))}});
  });
  int transcribed = 0;
  std::optional<std::string> failure;
  auto& events = controller.events();
  auto rolled = events.rolled.subscribe([](const std::string& base, const std::filesystem::path& dir) {
    emit({{"rolled", base}, {"dir", dir.string()}});
  });
  auto finalized = events.finalized.subscribe([](const RecorderController::Finalized& f) {
    json j{{"finalized", f.baseName},
           {"screen", f.screen.string()},
           {"sync", f.sync.string()},
           {"durationMs", f.durationMs}};
    if (f.webcam) j["webcam"] = f.webcam->string();
    if (f.transcript) j["transcript"] = f.transcript->string();
    emit(j);
  });
  auto transcriptions = events.transcribed.subscribe([&](const std::string& base, const std::filesystem::path& file) {
    ++transcribed;
    emit({{"transcribed", base}, {"transcript", file.string()}});
  });
  auto failures = events.failed.subscribe([&](const RecorderController::Failure& f) {
    failure = f.message;
    emit({{"failure", f.message}});
  });

  auto waitFor = [&](const std::function<bool()>& condition, double limitSeconds) {
    return loop.runUntil(condition, std::chrono::nanoseconds(static_cast<int64_t>(limitSeconds * 1e9)));
  };
  auto pumpFor = [&](double s) { waitFor([] { return false; }, s); };

  if (studio) {
    controller.enterStudio();
    if (!waitFor([&] { return controller.phase() == Phase::ready; }, kWarmUpSeconds))
      return harness::fail("the studio did not become ready");
  }
  if (triggerName == "hotkey") {
    controller.hotkeyPressed();
  } else if (triggerName == "button") {
    controller.recordButton();
  } else {
    controller.recordRemotely();
  }
  // A camera that never goes live: the wait ends once the controller has given up on it and is
  // ready without it (or at --seconds).
  auto rolledOrGaveUp = [&] {
    return controller.phase() == Phase::rolling ||
           (deadCamera && controller.cameraWarning() && controller.phase() == Phase::ready);
  };
  if (!waitFor(rolledOrGaveUp, deadCamera ? seconds : kWarmUpSeconds) || controller.phase() != Phase::rolling) {
    // A warm-up that does not roll (a camera that never goes live) is reported as it stands.
    json state{{"phase", std::string(recorder::rawValue(controller.phase()))}, {"state", true}};
    if (auto w = controller.cameraWarning()) state["cameraWarning"] = *w;
    if (auto s = controller.status()) state["status"] = s->text;
    emit(state);
    recorder::TraceFile::flush();
    return deadCamera ? 0 : 1;
  }

  if (args.flag("roll-only")) {
    pumpFor(seconds);
    recorder::TraceFile::flush();
    std::cout.flush();
    ::_exit(0);  // stops the process while the take rolls; its files keep their hidden names
  }
  if (cancels) {
    pumpFor(cancelAfter);
    controller.cancel();
    // The take's files go once the sources have drained.
    const auto dir = recorder::ReelhouseFolder::url();
    waitFor(
        [&] {
          for (auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind(".take-", 0) == 0) return false;
          return true;
        },
        20);
    pumpFor(0.2);
    recorder::TraceFile::flush();
    return 0;
  }

  pumpFor(seconds);
  controller.stop();
  waitFor([&] { return controller.phase() == Phase::idle; }, 60);
  // The transcript may still come (a slow transcriber), then its alignment.
  const auto take = controller.lastTake();
  const std::string transcriberKind = args.option("transcriber", "scripted");
  if (take && !take->transcript && settings.microphone && transcriberKind != "failing")
    waitFor([&] { return transcribed > 0; }, 620);
  // The real engine's words are re-timed by the aligner after the save: wait for that too. A late
  // transcript was announced once unaligned, so its aligned file is the second announcement.
  if (take && transcriberKind == "engine" && (take->transcript || transcribed > 0)) {
    const int announced = take->transcript ? 1 : 2;
    waitFor([&] { return transcribed >= announced; }, 120);
  }
  pumpFor(0.2);
  {
    std::lock_guard guard(filmstripMutex);
    for (auto& t : filmstrips) t.join();
  }
  emit({{"phase", std::string(recorder::rawValue(controller.phase()))},
        {"status", controller.status() ? controller.status()->text : ""},
        {"mode", std::string(recorder::rawValue(controller.mode()))}});
  recorder::TraceFile::flush();
  return take && !failure ? 0 : 1;
}

const harness::HarnessCommand kRecord{
    "record",
    "record [--trigger hotkey|button|remote] [--seconds N] [--roll-only] [--cancel-after S] [--camera] [--mic] "
    "[--system-audio] [--studio <aspect>] [--movie <file>] [--dead-camera] [--transcriber scripted|slow:<ms>|failing|engine]",
    runRecord};

}  // namespace
