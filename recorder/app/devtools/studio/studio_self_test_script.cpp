// The studio self-test's script: a landscape face take and its files, "Start over", a vertical
// take, then the window closed; the window's snapshots along the way.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "recorder/app/composition/composition.h"
#include "platform/core/data/json.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/media/decode/video_track_info.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/movie_capture_system.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/app/devtools/a0_tools.h"
#include "recorder/app/devtools/mode_support.h"
#include "recorder/app/devtools/studio/studio_self_test.h"
#include "recorder/core/take/take.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"
#include "recorder/services/transcription/engine/speech_model.h"
#include "recorder/services/transcription/live/live_transcriber.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::Json;
using Phase = RecorderController::Phase;
using Mode = RecorderController::Mode;

namespace {

// A size written as a whole number; a value that is not finite is written as 0.
int64_t whole(double v) { return std::isfinite(v) ? static_cast<int64_t>(v) : 0; }

std::string sizeText(double w, double h) { return std::to_string(whole(w)) + "\u00d7" + std::to_string(whole(h)); }

// The natural size of a movie's first video track; 0 × 0 when there is none or it cannot be read.
StudioSelfTest::Size movieSize(const fs::path& movie) {
  try {
    const auto track = platform::readVideoTrack(movie);
    return {static_cast<double>(track.naturalWidth), static_cast<double>(track.naturalHeight)};
  } catch (const std::exception&) {
    return {};
  }
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string orDash(const std::optional<std::string>& text) { return text ? *text : "-"; }
std::string orDash(const std::optional<RecorderController::Status>& status) { return status ? status->text : "-"; }

// Waits whose check names no time limit give a busy machine room: the transcript and the
// filmstrip are made in the background at low priority and wait their turn behind everything
// else the machine runs; a roll or a warm-up may wait for a loaded processor. Each ends as soon
// as its condition holds.
constexpr double kBackgroundSeconds = 180;
constexpr double kStateSeconds = 60;

}  // namespace

int StudioSelfTest::run(const std::string& sourcePath, const std::string& outPath, double seconds,
                        Environment environment) {
  platform::MainLoop loop;
  SpeechModel::shared();  // on this loop: the engine reports its stages to it

  // 1. Set up.
  const fs::path out = A0Tools::expandTilde(outPath);
  const fs::path takes = out / "takes";
  const fs::path source = A0Tools::expandTilde(sourcePath);
  std::error_code ec;
  fs::remove_all(takes, ec);
  fs::create_directories(takes, ec);
  ::setenv("FRAMEWELL_TAKES_DIR", takes.c_str(), 1);
  ::setenv("REELHOUSE_ANALYTICS", "0", 1);
  MovieCaptureSystem movie(source);  // every camera and microphone start plays the source
  StudioSelfTest t(out);
  t.report()["source"] = source.string();
  t.report()["takesDir"] = takes.string();

  // 2. The source.
  const Size sourceSize = movieSize(source);
  t.report()["sourceSize"] = {platform::jsonNumber(sourceSize.width), platform::jsonNumber(sourceSize.height)};
  t.check(sourceSize.width != 0 || sourceSize.height != 0, "source has a video track");

  // 3. The speech model, before the first take.
  devtools::await(loop, ParakeetEngine::shared().prewarm());

  // 4. Open the studio.
  RecorderController::Dependencies dependencies;
  dependencies.loop = &loop;
  dependencies.av = std::make_shared<CameraMicSource>(movie);
  dependencies.takeServices.makeTranscriber = LiveTranscriber::factory();
  RecorderController controller(false, composition::withSystemBackends(std::move(dependencies)));
  std::vector<fs::path> opened;
  auto openings = controller.events().openInEditor.subscribe([&opened](const fs::path& url) { opened.push_back(url); });
  StudioWindowController studio(controller, true, environment.windowHost(loop), Analytics::disabled(), &loop);

  auto phaseIs = [&controller](Phase p) { return [&controller, p] { return controller.phase() == p; }; };
  auto phaseText = [&controller] { return std::string(rawValue(controller.phase())); };
  auto modeText = [&controller] { return std::string(rawValue(controller.mode())); };
  auto snapshot = [&studio, &out](const std::string& name) {
    auto* window = studio.window();
    if (window && window->contentSize()) window->writeSnapshot(out / name);
  };
  auto withAspect = [&controller](std::optional<FrameAspect> aspect) {
    auto settings = controller.settings();
    settings.studioAspect = aspect;
    controller.setSettings(settings);
  };

  auto stopwatch = std::chrono::system_clock::now();
  studio.show();
  t.check(controller.mode() == Mode::studio, "show() puts the recorder in studio mode");

  // 5. First ready.
  const bool ready = wait(loop, 15, phaseIs(Phase::ready));
  t.report()["openToReadyMs"] = ms(stopwatch);
  t.check(ready, "Ready within 15 s (phase " + phaseText() + ", warning " + orDash(controller.cameraWarning()) +
                     ", status " + orDash(controller.status()) + ")");
  if (!ready) return t.finish();

  // 6. Snapshots: as stored, then small and big, landscape and vertical.
  snapshot("1-ready.png");
  if (auto* window = studio.window(); window && window->contentSize()) {
    const platform::Size remembered = *window->contentSize();
    const std::pair<const char*, platform::Size> sizes[] = {{"small", {720, 520}}, {"big", {1800, 1100}}};
    for (const auto& [label, size] : sizes) {
      for (bool vertical : {false, true}) {
        withAspect(vertical ? std::optional(FrameAspect::portrait) : std::nullopt);
        window->setContentSize(size);
        wait(loop, 15, phaseIs(Phase::ready));
        sleep(loop, 0.3);
        snapshot(std::string("1-ready-") + label + "-" + (vertical ? "vertical" : "landscape") + ".png");
      }
    }
    withAspect(std::nullopt);
    window->setContentSize(remembered);
    wait(loop, 15, phaseIs(Phase::ready));
  }

  // 7. Roll.
  controller.recordButton();
  const bool rolling = wait(loop, kStateSeconds, phaseIs(Phase::rolling));
  t.check(rolling, "rolling after Record");
  if (!rolling) return t.finish();

  // 8. Record for `seconds`, then stop.
  stopwatch = std::chrono::system_clock::now();
  sleep(loop, seconds * 0.5);
  snapshot("2-rolling.png");
  sleep(loop, seconds * 0.5);
  const int64_t recordedMs = ms(stopwatch);
  controller.recordButton();
  stopwatch = std::chrono::system_clock::now();
  const bool idle = wait(loop, 30, phaseIs(Phase::idle));

  // 9. The saved take.
  t.report()["stopToIdleMs"] = ms(stopwatch);
  t.check(idle, "saved and idle within 30 s (phase " + phaseText() + ", status " + orDash(controller.status()) + ")");
  t.check(controller.mode() == Mode::screen, "back to screen mode after the take");
  t.check(!studio.window() || !studio.window()->visible(), "studio window closed after the take");
  const auto lastTake = controller.lastTake();
  if (!idle || !lastTake) {
    t.check(false, "a finished take");
    return t.finish();
  }
  const RecorderController::Finalized first = *lastTake;

  // 10. Its files.
  const std::string base = first.baseName;
  const fs::path dir = first.dir;
  t.report()["take"] = base;
  std::optional<std::string> link;
  if (!opened.empty() && environment.editorLink) link = environment.editorLink(opened.back());
  t.report()["opens"] = link ? Json(*link) : Json(nullptr);
  t.check(opened.size() == 1 && link == "orvanta://take/" + base,
          "the take is handed to Orvanta as orvanta://take/<base> (" + (link ? *link : "nothing") + ")");
  t.check(fileExists(first.screen), "<base>.mov written");
  t.check(!first.webcam && !fileExists(dir / (base + "_webcam.mov")), "no webcam file");
  const auto tracks = platform::countTracks(first.screen).value_or(platform::TrackCounts{});
  const Size videoSize = movieSize(first.screen);
  double durationSeconds = 0;
  try {
    const auto info = platform::readVideoTrack(first.screen);
    if (info.duration.isValid()) durationSeconds = info.duration.seconds();
  } catch (const std::exception&) {
  }
  t.report()["video"] = {{"size", {platform::jsonNumber(videoSize.width), platform::jsonNumber(videoSize.height)}},
                         {"durationMs", whole(durationSeconds * 1000)},
                         {"recordedMs", recordedMs},
                         {"audioTracks", tracks.audio}};
  t.check(tracks.video == 1, "one video track");
  const Size landscape = expectedLandscape(sourceSize);
  t.check(videoSize.width == landscape.width && videoSize.height == landscape.height,
          "video is the camera cut to 16:9 (" + sizeText(videoSize.width, videoSize.height) + ", want " +
              sizeText(landscape.width, landscape.height) + ")");
  t.check(tracks.audio == 1, "mic is the only audio track (" + std::to_string(tracks.audio) + ")");
  t.check(std::fabs(durationSeconds * 1000 - static_cast<double>(recordedMs)) < 600,
          "duration " + std::to_string(whole(durationSeconds * 1000)) + " ms \u2248 recorded " +
              std::to_string(recordedMs) + " ms");
  const auto sync = json(first.sync);
  t.check(sync && sync->contains("mode") && (*sync)["mode"] == "studio", "_sync.json says mode studio");
  t.check(!sync || !sync->contains("webcamFileName") || (*sync)["webcamFileName"].is_null(),
          "_sync.json has no webcam file");
  const auto backdrop = json(dir / (base + "_backdrop.json"));
  t.check(backdrop && backdrop->contains("enabled") && (*backdrop)["enabled"] == false, "backdrop off for a face take");

  // 11. Transcript and the editor's reader. A take without a speech model gets none, and its record
  // says why (possibly a moment after the save): that check cannot run on this computer.
  const fs::path transcriptFile = dir / (base + "_transcript.json");
  auto noTranscript = [&controller, &base]() -> std::optional<std::string> {
    const auto take = controller.lastTake();
    return take && take->baseName == base ? take->noTranscript : std::nullopt;
  };
  wait(loop, kBackgroundSeconds, [&] { return fileExists(transcriptFile) || noTranscript(); });
  if (const auto why = noTranscript(); why && !fileExists(transcriptFile)) {
    t.skip("transcript written", *why);
  } else {
    const auto transcript = json(transcriptFile);
    const int64_t words = transcript && transcript->contains("words") && (*transcript)["words"].is_array()
                              ? static_cast<int64_t>((*transcript)["words"].size())
                              : 0;
    t.report()["words"] = words;
    t.check(fileExists(transcriptFile), "transcript written");
    std::printf("     %lld words transcribed (0 is right only if the source has no speech)\n",
                static_cast<long long>(words));
    std::fflush(stdout);
  }
  try {
    const Take loaded = Take::load(first.screen.string(), false);
    t.check(!loaded.webcamURL && loaded.screenURL == first.screen, "the editor's Take loads it as a face-only take");
  } catch (const std::exception&) {
    t.check(false, "the editor's Take loads it");
  }
  t.check(wait(loop, kBackgroundSeconds, [&] { return fileExists(dir / (base + "_filmstrip.json")); }),
          "filmstrip and poster written after the take");

  // 12. Reopen.
  const int before = countVisible(takes);
  studio.show();
  const bool reopened = wait(loop, kStateSeconds, phaseIs(Phase::ready));
  t.check(reopened, "Ready again on reopening");

  // 13. Start over: a rolling take cancelled, studio entered again, nothing saved.
  if (reopened) {
    controller.recordButton();
    wait(loop, kStateSeconds, phaseIs(Phase::rolling));
    sleep(loop, 1);
    controller.cancel();
    t.check(controller.enterStudio(), "Start over re-enters studio");
    t.check(wait(loop, kStateSeconds, phaseIs(Phase::ready)), "Ready after Start over");
    sleep(loop, 0.5);
    const int after = countVisible(takes);
    t.check(before == after,
            "Start over saved nothing (" + std::to_string(before) + " \u2192 " + std::to_string(after) + " files)");
  }

  // 14. A vertical take.
  if (controller.phase() == Phase::ready) {
    const auto kept = controller.settings();
    withAspect(FrameAspect::portrait);
    wait(loop, 2, [&] { return controller.phase() != Phase::ready; });
    const bool readyVertical = wait(loop, kStateSeconds, phaseIs(Phase::ready));
    t.check(readyVertical, "Ready after switching to vertical");
    std::optional<RecorderController::Finalized> vertical;
    if (readyVertical) {
      controller.recordButton();
      wait(loop, kStateSeconds, phaseIs(Phase::rolling));
      sleep(loop, 2);
      controller.recordButton();
      const bool saved = wait(loop, kStateSeconds, phaseIs(Phase::idle));
      if (saved && controller.lastTake() && controller.lastTake()->baseName != base) vertical = controller.lastTake();
    }
    if (vertical) {
      const Size size = movieSize(vertical->screen);
      t.report()["vertical"] = {{"size", {platform::jsonNumber(size.width), platform::jsonNumber(size.height)}}};
      const Size want = expectedVertical(sourceSize);
      t.check(size.width < size.height && size.width == want.width && size.height == want.height,
              "vertical take is 9:16 (" + sizeText(size.width, size.height) + ", want " +
                  sizeText(want.width, want.height) + ")");
    } else {
      t.check(false, "vertical take saved (phase " + phaseText() + ", status " + orDash(controller.status()) + ")");
    }
    controller.setSettings(kept);
    studio.show();
    wait(loop, 15, phaseIs(Phase::ready));
  }

  // 15. Close the window and finish.
  if (auto* window = studio.window()) window->close();
  t.check(controller.mode() == Mode::screen && controller.phase() == Phase::idle,
          "closing the window leaves studio (mode " + modeText() + ", phase " + phaseText() + ")");
  t.check(opened.size() > 1, "every saved studio take is handed to Orvanta (" + std::to_string(opened.size()) + ")");
  return t.finish();
}

}  // namespace recorder
