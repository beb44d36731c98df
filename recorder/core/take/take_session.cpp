#include "recorder/core/take/take_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <stdexcept>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/core/process/memory.h"
#include "platform/core/data/json.h"
#include "platform/core/data/uuid.h"
#include "platform/media/decode/movie_extent.h"
#include "recorder/capture/camera/face_crop.h"
#include "recorder/capture/signals/signal_writer.h"
#include "recorder/base/foundation/sync_manifest.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/core/take/take_recovery.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::MediaTime;
using platform::SampleBuffer;

namespace {

constexpr double kKeyframeSeconds = 0.5;
constexpr int64_t kMicBitrate = 128'000;
constexpr int64_t kSystemAudioBitrate = 192'000;

[[noreturn]] void throwCouldNotOpen() {
  throw platform::Error(platform::ReelhouseCode::cannotOpenTakeFiles, "Could not open the take files");
}

// Creates an empty file at `path` unless a file of that name exists.
void createEmptyNoReplace(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw platform::Error::fromErrno(errno, "Could not create " + path.filename().string());
  ::close(fd);
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A movie that failed to finish is kept when it holds a picture: what was written before a
// failure (a full disk) plays up to its last whole fragment.
bool holdsAFrame(const fs::path& movie) {
  const auto extent = platform::readMovieExtent(movie);
  return extent && extent->videoFrames > 0;
}

}  // namespace

TakeSession::TakeSession(fs::path dir, Plan plan, Services services)
    : dir_(std::move(dir)), plan_(std::move(plan)), services_(std::move(services)) {
  if (!services_.cursorInput || !services_.signalsEnvironment)
    throw std::invalid_argument("A take needs the cursor's input and the signals' environment");
  tempID_ = platform::randomUuid().substr(0, 8);
  // Held before any file of the take exists, so that recovery never takes an open take.
  lock_.emplace(platform::FileLock::create(temporaryURL(".lock")));
  if (plan_.face) faceCrop_ = std::make_unique<FaceCrop>(plan_.screenSize);

  const int width = static_cast<int>(plan_.screenSize.width);
  const int height = static_cast<int>(plan_.screenSize.height);
  screenWriter_ = std::make_unique<MovieWriter>(temporaryURL(".mov"), services_.makeWriter);
  const auto failed = [this](const platform::Error& error) {
    if (onWriteFailure) onWriteFailure(error);
  };
  screenWriter_->onFailure = failed;
  if (plan_.face) {
    int64_t bitrate = std::max<int64_t>(6'000'000, int64_t{width} * height * 5);
    screenWriter_->addVideo(MovieWriter::videoSettings(width, height, 30, platform::VideoCodec::HEVC,
                                                       MovieWriter::Rate::bitrate(bitrate), kKeyframeSeconds));
  } else {
    screenWriter_->addVideo(MovieWriter::videoSettings(width, height, 60, platform::VideoCodec::HEVC,
                                                       MovieWriter::Rate::quality(0.88), kKeyframeSeconds));
  }

  if (!plan_.cameraSize) {
    if (plan_.microphone) micTrackScreen_ = screenWriter_->addAudio(1, kMicBitrate);
  } else {
    const int cw = static_cast<int>(plan_.cameraSize->width);
    const int ch = static_cast<int>(plan_.cameraSize->height);
    webcamWriter_ = std::make_unique<MovieWriter>(temporaryURL("_webcam.mov"), services_.makeWriter);
    webcamWriter_->onFailure = failed;
    int64_t bitrate = std::max<int64_t>(3'000'000, int64_t{cw} * ch * 3);
    webcamWriter_->addVideo(MovieWriter::videoSettings(cw, ch, 30, platform::VideoCodec::H264,
                                                       MovieWriter::Rate::bitrate(bitrate), kKeyframeSeconds));
    if (plan_.microphone) micTrackWebcam_ = webcamWriter_->addAudio(1, kMicBitrate);
  }
  if (plan_.systemAudio) systemTrack_ = screenWriter_->addAudio(2, kSystemAudioBitrate);

  if (!plan_.face) {
    cursor_ = std::make_unique<CursorRecorder>(temporaryURL("_cursor.json"), plan_.geometry, services_.cursorInput());
  }
  signalsWriter_ = std::make_shared<SignalWriter>(temporaryURL("_signals.json"));
  if (plan_.microphone && services_.makeTranscriber) transcriber_ = services_.makeTranscriber();

  if (!screenWriter_->prepare()) throwCouldNotOpen();
  if (webcamWriter_ && !webcamWriter_->prepare()) throwCouldNotOpen();
}

TakeSession::~TakeSession() {
  // A take dropped without finish or discard: its signals recorder stops here and is waited for, so
  // that none of its jobs outlives the take's owner and the environment it was given (but a lookup
  // or a recognition still running past the stop's grace, which ends in its own time).
  if (signals_) signals_->stopAndWait();
}

TakeSession::ReturnsFreedMemory::~ReturnsFreedMemory() { platform::returnFreedMemory(); }

fs::path TakeSession::temporaryURL(const std::string& suffix) const { return dir_ / (".take-" + tempID_ + suffix); }

double TakeSession::msSinceStart(MediaTime t) const { return (t - start_).seconds() * 1000.0; }

std::shared_ptr<LiveShare> TakeSession::live() {
  std::lock_guard lock(liveLock_);
  return live_;
}

std::optional<platform::SampleBuffer> TakeSession::latestFace() {
  std::lock_guard lock(faceLock_);
  return latestFace_;
}

void TakeSession::setLive(std::shared_ptr<LiveShare> live) {
  std::lock_guard lock(liveLock_);
  live_ = std::move(live);
}

void TakeSession::begin(MediaTime at, std::optional<SampleBuffer> screenSeed, std::optional<SampleBuffer> cameraSeed) {
  start_ = at;
  screenWriter_->start(at);
  if (webcamWriter_) webcamWriter_->start(at);
  if (transcriber_) transcriber_->begin(at);

  // The seeds give both movies a picture at movie time 0.
  if (screenSeed && screenSeed->isVideo()) screenWriter_->appendVideo(screenSeed->retimed(at));
  if (cameraSeed && cameraSeed->isVideo() && at - cameraSeed->presentationTime() < MediaTime(1, 1)) {
    SampleBuffer seed = cameraSeed->retimed(at);
    if (plan_.face) {
      appendFace(seed);
    } else if (webcamWriter_) {
      webcamWriter_->appendVideo(seed);
    }
  }
}

void TakeSession::startRecorders() {
  if (cursor_) cursor_->start(start_);
  SignalsRecorder::FrameSource frames = plan_.face ? SignalsRecorder::FrameSource() : screenFrameSource;
  signals_ = std::make_shared<SignalsRecorder>(signalsWriter_, plan_.geometry, std::move(frames),
                                               services_.signalsEnvironment());
  signals_->start(start_);
  keepFacts(std::nullopt);
}

void TakeSession::keepSidecar(const std::string& suffix, const std::string& text) {
  platform::atomicWrite(temporaryURL(suffix), text);
  if (std::find(sidecars_.begin(), sidecars_.end(), suffix) == sidecars_.end()) sidecars_.push_back(suffix);
}

void TakeSession::keepFacts(const std::optional<std::string>& baseName) {
  SyncManifest draft;
  if (baseName) draft.baseName = *baseName;
  draft.takeStartMonotonicNs = SyncManifest::monotonicNs(start_);
  draft.screenSessionStartSeconds = start_.seconds();
  draft.cursorCapture = SyncManifest::CursorCapture::from(plan_.geometry);
  if (plan_.face) draft.mode = "studio";
  try {
    if (!lock_->write(draft.encoded())) trace("Could not keep the roll of " + lock_->path().filename().string());
  } catch (const platform::Error& error) {
    trace("Could not keep the roll of " + lock_->path().filename().string() + ": " + error.what());
  }
}

void TakeSession::appendFace(const SampleBuffer& sample) {
  std::optional<SampleBuffer> fitted = faceCrop_->fit(sample);
  if (!fitted) return;
  {
    std::lock_guard lock(faceLock_);
    latestFace_ = *fitted;
  }
  screenWriter_->appendVideo(*fitted);
}

void TakeSession::record(CaptureTrack track, const platform::SampleBuffer& sample) {
  switch (track) {
    case CaptureTrack::screen:
      if (!plan_.face) screenWriter_->appendVideo(sample);
      break;
    case CaptureTrack::systemAudio:
      if (systemTrack_) screenWriter_->appendAudio(sample, *systemTrack_);
      break;
    case CaptureTrack::camera: cameraFrame(sample); break;
    case CaptureTrack::microphone: micAudio(sample); break;
  }
}

void TakeSession::cameraFrame(const SampleBuffer& sample) {
  if (plan_.face) {
    appendFace(sample);
  } else if (webcamWriter_) {
    webcamWriter_->appendVideo(sample);
  }
}

void TakeSession::micAudio(const SampleBuffer& sample) {
  bool accepted;
  if (micTrackWebcam_ && webcamWriter_) {
    accepted = webcamWriter_->appendAudio(sample, *micTrackWebcam_);
  } else if (micTrackScreen_) {
    accepted = screenWriter_->appendAudio(sample, *micTrackScreen_);
  } else {
    return;
  }
  if (!accepted) return;
  if (transcriber_) transcriber_->append(sample);
  std::shared_ptr<LiveShare> live;
  {
    std::lock_guard lock(liveLock_);
    live = live_;
  }
  if (live) live->appendAudio(sample);
}

void TakeSession::pause(MediaTime at) {
  if (!pauses_.empty() && !pauses_.back().endMs) return;
  pauses_.push_back({std::max(0.0, msSinceStart(at)), std::nullopt});
}

void TakeSession::resume(MediaTime at) {
  if (pauses_.empty() || pauses_.back().endMs) return;
  Pause& last = pauses_.back();
  last.endMs = std::max(last.startMs, msSinceStart(at));
}

std::optional<std::string> TakeSession::pauseLog(const std::vector<Pause>& pauses, double endMs) {
  platform::Json list = platform::Json::array();
  for (const Pause& p : pauses) {
    // std::round rounds halves away from zero.
    const double startMs = std::round(p.startMs);
    const double stopMs = std::round(p.endMs.value_or(endMs));
    if (stopMs - startMs < 100) continue;
    list.push_back({{"startMs", platform::jsonNumber(startMs)}, {"endMs", platform::jsonNumber(stopMs)}});
  }
  if (list.empty()) return std::nullopt;
  return platform::encodePretty({{"version", 1}, {"pauses", std::move(list)}});
}

TakeSession::Output TakeSession::finish(MediaTime at, std::optional<SampleBuffer> screenTail,
                                        const std::string& baseName) {
  // Refused before anything changes: the take stays open under its temporary stem.
  if (!platform::isPlainFileName(baseName))
    throw platform::Error::fromErrno(EINVAL, "Not a plain file name: \"" + baseName + "\"");
  // A picture until 1 ms before the stop.
  std::optional<SampleBuffer> tail;
  if (plan_.face) {
    std::lock_guard lock(faceLock_);
    tail = latestFace_;
  } else {
    tail = std::move(screenTail);
  }
  const MediaTime tailTime = at - MediaTime(1, 1000);
  if (tail && tail->isVideo() && tailTime > screenWriter_->lastVideoPTS()) {
    screenWriter_->appendVideo(tail->retimed(tailTime));
  }

  Output out;
  if (cursor_) out.cursorDiagnostics = cursor_->stop();
  out.signalCount = signals_ ? signals_->stopAndWait() : signalsWriter_->close();

  // Both movies close at the same time; the stop-to-saved time is the slower of the two.
  std::future<bool> webcamDone;
  if (webcamWriter_) webcamDone = std::async(std::launch::async, [this, at] { return webcamWriter_->finish(at); });
  const bool screenOK = screenWriter_->finish(at);
  const bool webcamOK = webcamDone.valid() ? webcamDone.get() : true;
  if (!screenOK && !holdsAFrame(screenWriter_->url()))
    throw platform::Error(platform::ReelhouseCode::screenNotFinalized, "Screen file failed to finalize");

  // Every file of the take under one name that nothing has yet; a name that cannot be had is
  // refused by the first rename below, never replaced.
  out.baseName = TakeRecovery::freeBaseName(dir_, baseName).value_or(baseName);
  if (out.baseName != baseName) trace("Saving " + baseName + " as " + out.baseName + ": a file has its name");
  // From here until the manifest is written the lock names the take, for a recovery after a crash.
  keepFacts(out.baseName);
  auto finalURL = [&](const std::string& suffix) { return dir_ / (out.baseName + suffix); };
  out.screen = finalURL(".mov");
  platform::renameNoReplace(screenWriter_->url(), out.screen);

  if (webcamWriter_) {
    if (webcamOK || holdsAFrame(webcamWriter_->url())) {
      out.webcam = finalURL("_webcam.mov");
      platform::renameNoReplace(webcamWriter_->url(), *out.webcam);
    } else {
      TakeRecovery::moveAside(dir_, tempID_, {"_webcam.mov"}, "its camera movie holds no readable frame");
    }
  }

  out.cursor = finalURL("_cursor.json");
  if (cursor_) {
    platform::renameNoReplace(cursor_->url(), out.cursor);
  } else {
    createEmptyNoReplace(out.cursor);
  }

  try {
    platform::renameNoReplace(temporaryURL("_signals.json"), finalURL("_signals.json"));
    out.signals = finalURL("_signals.json");
  } catch (const platform::Error&) {
  }

  for (const std::string& suffix : sidecars_) {
    try {
      platform::renameNoReplace(temporaryURL(suffix), finalURL(suffix));
    } catch (const platform::Error& error) {
      trace("Could not save " + out.baseName + suffix + ": " + error.what());
    }
  }

  if (auto log = pauseLog(pauses_, msSinceStart(at))) {
    try {
      platform::atomicWrite(temporaryURL("_pauses.json"), *log);
      platform::renameNoReplace(temporaryURL("_pauses.json"), finalURL("_pauses.json"));
    } catch (const platform::Error&) {
      removeQuietly(temporaryURL("_pauses.json"));
    }
  }

  out.screenStats = screenWriter_->stats();
  if (webcamWriter_) out.webcamStats = webcamWriter_->stats();
  if (micTrackScreen_ || systemTrack_) {
    if (auto first = screenWriter_->firstAudioPTS()) out.screenAudioStartMs = std::max(0.0, msSinceStart(*first));
  }
  return out;
}

void TakeSession::markSaved() { lock_->remove(); }

void TakeSession::discard() {
  screenWriter_->cancel();
  if (webcamWriter_) webcamWriter_->cancel();
  if (cursor_) {
    cursor_->stop();
    removeQuietly(cursor_->url());
  }
  if (signals_) {
    signals_->stop();  // its wind-down writes on into the deleted file
  } else {
    signalsWriter_->close();
  }
  removeQuietly(temporaryURL("_signals.json"));
  for (const std::string& suffix : sidecars_) removeQuietly(temporaryURL(suffix));
  lock_->remove();
}

}  // namespace recorder
