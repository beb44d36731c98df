// The finalisation of a stopped take (files, transcript race, manifest, filmstrip, speed log,
// analytics).
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/core/files/files.h"
#include "platform/core/concurrency/task_combinators.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/take/speed_log.h"
#include "recorder/core/take/take_recovery.h"
#include "recorder/base/foundation/sync_manifest.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

using CaptureReport = SyncManifest::Capture;

namespace {

// A number as the trace shows it: the shortest decimal form, always with a fraction ("30.0").
std::string shortest(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  std::string s(text, ec == std::errc() ? end : text);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string cutMs(double ms) { return std::to_string(static_cast<int64_t>(ms)); }

SyncManifest::Diagnostics diagnostics(const MovieWriter::Stats& s) {
  SyncManifest::Diagnostics d;
  d.frameCount = s.frameCount;
  d.droppedVideoBackpressureCount = s.droppedVideoBackpressureCount;
  d.droppedVideoNonMonotonicCount = s.droppedVideoNonMonotonicCount;
  d.droppedAudioBackpressureCount = s.droppedAudioBackpressureCount;
  d.droppedAudioNonMonotonicCount = s.droppedAudioNonMonotonicCount;
  d.droppedVideoCaptureQueueFullCount = s.droppedVideoCaptureQueueFullCount;
  d.droppedVideoCaptureLateCount = s.droppedVideoCaptureLateCount;
  d.droppedVideoCaptureDriverCount = s.droppedVideoCaptureDriverCount;
  d.droppedVideoEncoderCount = s.droppedVideoEncoderCount;
  d.droppedAudioEncoderCount = s.droppedAudioEncoderCount;
  return d;
}

SyncManifest::Capture manifestCapture(const CaptureReport& report) {
  auto device = [](const CaptureReport::Device& d) {
    SyncManifest::Capture::Device m;
    m.name = d.name;
    m.model = d.model;
    m.manufacturer = d.manufacturer;
    m.type = d.type;
    m.transport = d.transport;
    if (d.width) m.width = *d.width;
    if (d.height) m.height = *d.height;
    m.fps = d.fps;
    m.reportedLatencyMs = d.reportedLatencyMs;
    m.sampleRate = d.sampleRate;
    return m;
  };
  auto age = [](const CaptureReport::Age& a) {
    return SyncManifest::Capture::Age{a.samples, a.meanMs, a.minMs, a.maxMs};
  };
  SyncManifest::Capture c;
  if (report.camera) c.camera = device(*report.camera);
  if (report.microphone) c.microphone = device(*report.microphone);
  if (report.cameraFrameAgeMs) c.cameraFrameAgeMs = age(*report.cameraFrameAgeMs);
  if (report.micBufferAgeMs) c.micBufferAgeMs = age(*report.micBufferAgeMs);
  c.cameraMinusMicAgeMs = report.cameraMinusMicAgeMs;
  return c;
}

std::string captureLine(const std::string& base, const CaptureReport& r) {
  const std::string dash = "\u2013";
  std::string camera = dash, cameraAge = dash, mic = dash, micAge = dash;
  if (r.camera)
    camera = r.camera->name + " [" + r.camera->transport + ", " + std::to_string(r.camera->width.value_or(0)) + "x" +
             std::to_string(r.camera->height.value_or(0)) + "@" + shortest(r.camera->fps.value_or(0)) + "]";
  if (r.cameraFrameAgeMs)
    cameraAge = shortest(r.cameraFrameAgeMs->meanMs) + " ms (" + shortest(r.cameraFrameAgeMs->minMs) + dash +
                shortest(r.cameraFrameAgeMs->maxMs) + ")";
  if (r.microphone)
    mic = r.microphone->name + " [" + r.microphone->transport + ", report " +
          shortest(r.microphone->reportedLatencyMs.value_or(-1.0)) + " ms]";
  if (r.micBufferAgeMs) micAge = shortest(r.micBufferAgeMs->meanMs) + " ms";
  return "Capture " + base + ": camera " + camera + " age " + cameraAge + "; mic " + mic + " age " + micAge;
}

}  // namespace

platform::Task<RecorderController::Finalized> RecorderController::finalize(std::shared_ptr<TakeSession> session,
                                                                           platform::MediaTime end, std::string base) {
  platform::MainLoop& loop = loop_;
  const platform::Lifetime::Watch life = life_.watch();
  const TakeSession::Plan plan = session->plan();
  const std::filesystem::path dir = session->dir();
  const std::shared_ptr<ScreenSource> screen = screen_;
  const auto recorderGone = [] {
    return platform::Error(platform::ReelhouseCode::recorderGone, "The recorder went away");
  };

  // The signals recorder winds down off the main loop (a text recognition may be running); its
  // file is closed before the take is finished.
  if (SignalsRecorder* signals = session->signals()) {
    platform::TaskHandle<int> written = signals->stop();
    co_await written.value();
    if (life.ended()) throw recorderGone();
  }

  // Finishing waits for both movies to close and moves the files: on the take queue. A failure
  // reaches the stop on the main loop.
  co_await platform::resumeOn(takeQueue());
  TakeSession::Output output = session->finish(end, screen->latest(), base);
  co_await platform::resumeOn(loop);
  if (life.ended()) throw recorderGone();
  base = output.baseName;  // a name that a file already had is not the take's

  std::optional<std::filesystem::path> transcriptURL;
  std::optional<std::string> noTranscript;
  std::optional<double> transcriptTailMs;
  if (session->transcriber()) {
    const std::filesystem::path file = dir / (base + "_transcript.json");
    const TakeTranscript::Raced raced =
        co_await TakeTranscript::race(transcriptHooks(), session, base, file, kTranscriptRaceSeconds);
    if (life.ended()) throw recorderGone();
    noTranscript = raced.noTranscript;
    if (raced.written) {
      transcriptURL = file;
      transcriptTailMs = (clock_.now() - end).seconds() * 1000.0;
    }
  }

  const platform::MediaTime now = clock_.now();
  const double stopToManifestMs = (now - end).seconds() * 1000.0;
  const platform::MediaTime start = session->start();

  SyncManifest m;
  m.baseName = base;
  m.generatedAtISO8601 = platform::formatIso8601Utc(deps_.wallNow());
  m.screenFileName = output.screen.filename().string();
  if (output.webcam) m.webcamFileName = output.webcam->filename().string();
  m.cursorFileName = output.cursor.filename().string();
  m.takeStartMonotonicNs = SyncManifest::monotonicNs(start);
  m.screenAudioStartMs = output.screenAudioStartMs;
  m.screenSessionStartSeconds = start.seconds();
  if (output.webcam) m.webcamSessionStartSeconds = start.seconds();
  m.durationMs = (end - start).seconds() * 1000.0;
  m.screenDiagnostics = diagnostics(output.screenStats);
  if (output.webcamStats) m.webcamDiagnostics = diagnostics(*output.webcamStats);
  m.cursorDiagnostics.eventCount = output.cursorDiagnostics.eventCount;
  m.cursorDiagnostics.durationSeconds = output.cursorDiagnostics.durationSeconds;
  m.cursorDiagnostics.firstEventOffsetMs = output.cursorDiagnostics.firstEventOffsetMs;
  m.cursorCapture = SyncManifest::CursorCapture::from(plan.geometry);
  m.speed = {hotkeyToRollMs_, stopToManifestMs, transcriptTailMs};
  if (plan.face) m.mode = "studio";
  std::optional<CaptureReport> report;
  if (plan.face || output.webcam || plan.microphone) {
    report = av_->captureReport();
    m.capture = manifestCapture(*report);
  }
  if (output.signals) {
    m.signalsFileName = output.signals->filename().string();
    m.signalCount = output.signalCount;
  }
  const std::filesystem::path sync = dir / (base + "_sync.json");
  nlohmann::json entry{{"baseName", base},
                       {"at", platform::formatIso8601Utc(deps_.wallNow())},
                       {"durationMs", std::round(m.durationMs)},
                       {"stopToManifestMs", std::round(stopToManifestMs)},
                       {"frames", output.screenStats.frameCount},
                       {"droppedFrames", output.screenStats.droppedVideoBackpressureCount},
                       {"camera", output.webcam.has_value()},
                       {"transcriptReady", transcriptURL.has_value()}};
  if (hotkeyToRollMs_) entry["hotkeyToRollMs"] = std::round(*hotkeyToRollMs_);
  if (transcriptTailMs) entry["transcriptTailMs"] = std::round(*transcriptTailMs);

  // The manifest makes the take whole; it and the speed log are written on the take queue.
  co_await platform::resumeOn(takeQueue());
  MovieWriter* webcamWriter = session->webcamWriter();
  if (session->screenWriter().writeFailure() || (webcamWriter && webcamWriter->writeFailure())) {
    // A movie that failed on the way holds less than its writer was given: the manifest says
    // what the files hold.
    TakeRecovery::describeFiles(m, dir);
  }
  m.write(sync);
  session->markSaved();
  SpeedLog::append(entry);
  co_await platform::resumeOn(loop);
  if (life.ended()) throw recorderGone();

  deps_.makeFilmstrip(output.screen, base, dir);

  trace("Saved " + base + ": hotkey\u2192roll " + (hotkeyToRollMs_ ? cutMs(*hotkeyToRollMs_) + " ms" : "\u2013") +
        ", stop\u2192manifest " + cutMs(stopToManifestMs) + " ms, transcript tail " +
        (transcriptTailMs ? cutMs(*transcriptTailMs) + " ms" : "pending"));

  AnalyticsProperties properties{
      {"duration_s", std::round(m.durationMs / 1000.0)},
      {"stop_to_ready_ms", static_cast<int64_t>(std::llround(stopToManifestMs))},
      {"camera", output.webcam.has_value()},
      {"frames", static_cast<int64_t>(output.screenStats.frameCount)},
      {"dropped_frames", static_cast<int64_t>(output.screenStats.droppedVideoBackpressureCount)}};
  if (transcriptTailMs) properties["transcript_tail_ms"] = static_cast<int64_t>(std::llround(*transcriptTailMs));
  if (report) {
    if (report->camera) {
      properties["camera_model"] = report->camera->model;
      properties["camera_transport"] = report->camera->transport;
      if (report->camera->height) properties["camera_height"] = static_cast<int64_t>(*report->camera->height);
    }
    if (report->microphone) {
      properties["mic_model"] = report->microphone->model;
      properties["mic_transport"] = report->microphone->transport;
      if (report->microphone->reportedLatencyMs)
        properties["mic_reported_latency_ms"] = *report->microphone->reportedLatencyMs;
    }
    if (report->cameraFrameAgeMs) properties["camera_frame_age_ms"] = report->cameraFrameAgeMs->meanMs;
    if (report->micBufferAgeMs) properties["mic_buffer_age_ms"] = report->micBufferAgeMs->meanMs;
    trace(captureLine(base, *report));
  }
  capture("recording_stopped", properties);
  hotkeyToRollMs_.reset();

  co_return Finalized{base, dir,           output.screen, output.webcam, output.cursor,
                      sync, transcriptURL, m.durationMs,  noTranscript};
}

TakeTranscript::Hooks RecorderController::transcriptHooks() {
  return {
      .loop = &loop_,
      .queue = &takeQueue(),
      .life = life_.watch(),
      .upload = deps_.brand.liveShare ? deps_.sharing.sendTranscript : TakeTranscript::Upload(),
      .wallNow = deps_.wallNow,
      .transcribed = [this](const std::string& base,
                            const std::filesystem::path& file) { events_.transcribed(base, file); },
      .noneCame =
          [this](const std::string& base, const std::string& noTranscript) {
            if (auto last = published_.lastTake.get(); last && last->baseName == base) {
              last->noTranscript = noTranscript;
              published_.lastTake.set(*last);
            }
          },
  };
}

}  // namespace recorder
