#include "recorder/capture/camera/camera_mic_source.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/error.h"
#include "recorder/base/foundation/record_hotkey.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

using platform::SampleBuffer;

namespace {

// The microphone's delivered format: 48 kHz mono Float32.
constexpr platform::AudioFormat kMicFormat{48000, 1, platform::SampleFormat::Float32};

std::string keyPart(const std::optional<std::string>& id, bool wanted) {
  if (!wanted) return "-";
  return id ? *id : "default";
}

std::optional<CaptureDevice> findDevice(const std::vector<CaptureDevice>& devices, const std::string& id) {
  for (const auto& device : devices) {
    if (device.uniqueID == id) return device;
  }
  return std::nullopt;
}

}  // namespace

void CameraMicSource::Ages::add(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 10'000) return;
  ++n;
  sum += value;
  lo = std::min(lo, value);
  hi = std::max(hi, value);
}

std::string CameraMicSource::cameraAccessOffText() {
  return "Camera access is off — the video device (/dev/video*) won't open for you: join the \u201cvideo\u201d group "
         "and log in again";
}

std::string CameraMicSource::noCameraText() {
  return std::string("No camera — no video device (/dev/video*) is connected. Plug one in, or ") + kRecordHotkey +
         " records without it";
}

std::string CameraMicSource::cameraSuspendedText(const std::string& cameraName) {
  return cameraName + " is off (lid closed?) — pick another with the arrow by the camera";
}

std::string CameraMicSource::deviceFailedText(const std::string& deviceName, bool started, const std::string& reason) {
  return deviceName + (started ? " stopped — " : " didn't start — ") + reason;
}

std::string CameraMicSource::noMicrophoneText() { return "No microphone — the take records without one"; }

CameraMicSource::CameraMicSource(CaptureSystem& system, const platform::Clock& clock)
    : system_(system),
      clock_(clock),
      videoQueue_("reelhouse.camera", platform::QualityOfService::UserInteractive),
      audioQueue_("reelhouse.mic", platform::QualityOfService::UserInteractive),
      sessionQueue_("reelhouse.av-session", platform::QualityOfService::UserInitiated) {}

CameraMicSource::~CameraMicSource() {
  // After every start and stop queued before; stopping an input waits out its deliveries. An
  // owner may drop the source from one of its queues, which then cannot wait for itself.
  auto stopInputs = [this] {
    stopLocked();
    cameraInput_.reset();
    micInput_.reset();
  };
  if (sessionQueue_.isCurrent()) {
    stopInputs();
  } else {
    sessionQueue_.sync(stopInputs);
  }
  for (auto* queue : {&videoQueue_, &audioQueue_}) {
    if (!queue->isCurrent()) queue->sync([] {});
  }
}

std::vector<CaptureDevice> CameraMicSource::cameras(const CaptureSystem& system) { return system.videoDevices(); }

std::vector<CaptureDevice> CameraMicSource::microphones(const CaptureSystem& system) { return system.audioDevices(); }

std::optional<CaptureDevice> CameraMicSource::defaultCamera(const CaptureSystem& system) {
  return recorder::defaultCamera(system.videoDevices(), system.systemPreferredCameraID());
}

void CameraMicSource::start(Request request, std::shared_ptr<CaptureClient> client) {
  // The destructor waits for the session queue, so its tasks may use the source.
  sessionQueue_.async([this, request = std::move(request), client = std::move(client)]() mutable {
    liveStart(request, std::move(client));
  });
}

void CameraMicSource::stop() {
  sessionQueue_.async([this] { stopLocked(); });
}

void CameraMicSource::drain() {
  platform::requireThreading(!sessionQueue_.isCurrent() && !videoQueue_.isCurrent() && !audioQueue_.isCurrent(),
                             "CameraMicSource::drain on one of the source's queues");
  sessionQueue_.sync([] {});
  videoQueue_.sync([] {});
  audioQueue_.sync([] {});
}

std::optional<SampleBuffer> CameraMicSource::latestCamera() const {
  std::lock_guard guard(lock_);
  return latestCamera_;
}

CameraMicSource::CameraState CameraMicSource::cameraState() const {
  std::lock_guard guard(lock_);
  return {cameraSize_, cameraName_, isContinuity_};
}

void CameraMicSource::resetAges() {
  std::lock_guard guard(lock_);
  cameraAges_ = {};
  micAges_ = {};
}

void CameraMicSource::reannounce(CaptureClient& client) {
  bool cameraLive, micLive;
  {
    std::lock_guard guard(lock_);
    cameraLive = cameraLive_;
    micLive = micLive_;
  }
  if (cameraLive) client.started(CaptureTrack::camera);
  if (micLive) client.started(CaptureTrack::microphone);
}

std::shared_ptr<CaptureClient> CameraMicSource::client() const {
  std::lock_guard guard(lock_);
  return client_;
}

void CameraMicSource::stoppedWhileRunning(CaptureTrack track, const std::string& deviceName,
                                          const platform::Error& error) {
  log.error((track == CaptureTrack::camera ? "Camera failed: " : "Microphone failed: ") + error.message());
  if (auto to = client())
    to->failed(track, platform::Error(platform::ReelhouseCode::deviceFailed,
                                      deviceFailedText(deviceName, true, error.message())));
}

bool CameraMicSource::ensureAccess(CaptureSystem::MediaType type) { return system_.accessAllowed(type); }

void CameraMicSource::liveStart(const Request& request, std::shared_ptr<CaptureClient> client) {
  const auto& [cameraID, wantCamera, micID, wantMic, shape] = request;
  std::string shapePart = "-";
  if (shape) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", *shape);
    shapePart = text;
  }
  std::string key = keyPart(cameraID, wantCamera) + "|" + keyPart(micID, wantMic) + "|" + shapePart;
  if (configKey_ == key && sessionRunning_) {
    {
      std::lock_guard guard(lock_);
      client_ = client;
    }
    if (client) reannounce(*client);
    return;
  }
  // Why a wanted device cannot be used reaches the client of this start.
  auto unavailable = [&client](CaptureTrack track, platform::ReelhouseCode code, std::string text) {
    if (client) client->failed(track, platform::Error(code, std::move(text)));
  };

  std::optional<CaptureDevice> camera;
  if (wantCamera) {
    if (!ensureAccess(CaptureSystem::MediaType::Video)) {
      unavailable(CaptureTrack::camera, platform::ReelhouseCode::cameraAccessOff, cameraAccessOffText());
    } else {
      auto all = cameras(system_);
      auto requested = cameraID ? findDevice(all, *cameraID) : std::nullopt;
      if (requested) {
        if (requested->isSuspended) {
          unavailable(CaptureTrack::camera, platform::ReelhouseCode::cameraSuspended,
                      cameraSuspendedText(requested->localizedName));
        } else {
          camera = requested;
        }
      } else {
        camera = recorder::defaultCamera(all, system_.systemPreferredCameraID());
        if (!camera) unavailable(CaptureTrack::camera, platform::ReelhouseCode::noCamera, noCameraText());
      }
    }
  }
  if (!wantCamera && !wantMic) {
    stopLocked();
    return;
  }
  // The old inputs and their client go before the new devices open.
  if (wantMic && !ensureAccess(CaptureSystem::MediaType::Audio)) log.error("Microphone access denied");

  // Configure: the old inputs go, the live state starts afresh.
  {
    std::lock_guard guard(lock_);
    cameraDevice_.reset();
    micDevice_.reset();
    cameraFormat_.reset();
  }
  if (cameraInput_) cameraInput_->stop();
  if (micInput_) micInput_->stop();
  cameraInput_.reset();
  micInput_.reset();
  {
    std::lock_guard guard(lock_);
    client_ = client;
    latestCamera_.reset();
    cameraLive_ = false;
    micLive_ = false;
    cameraSize_.reset();
    recentFrames_.clear();
    isContinuity_ = camera && camera->deviceType == kContinuityCamera;
    cameraName_ = camera ? std::optional<std::string>(camera->localizedName) : std::nullopt;
  }
  // A movie standing in for the devices names none in the capture report.
  const bool describes = system_.describesCapture();
  // The inputs are stopped before the source goes away, so their handlers may use it.
  if (camera) {
    // A camera that fails while it runs says so once, on the camera queue.
    auto failed = [this, name = camera->localizedName](const platform::Error& error) {
      stoppedWhileRunning(CaptureTrack::camera, name, error);
    };
    try {
      cameraInput_ = system_.startCamera(
          *camera, videoQueue_, [this](const SampleBuffer& frame) { captureOutput(Output::Video, frame); }, failed);
      std::lock_guard guard(lock_);
      if (describes) cameraDevice_ = camera;
      cameraFormat_ = cameraInput_->activeFormat();
    } catch (const platform::Error& error) {
      log.error("Camera did not start: " + error.message());
      unavailable(CaptureTrack::camera, platform::ReelhouseCode::deviceFailed,
                  deviceFailedText(camera->localizedName, false, error.message()));
    }
  }
  if (wantMic) {
    auto all = microphones(system_);
    std::optional<CaptureDevice> mic = micID ? findDevice(all, *micID) : std::nullopt;
    if (!mic) {
      if (auto id = system_.defaultAudioDeviceID()) mic = findDevice(all, *id);
    }
    if (mic) {
      auto failed = [this, name = mic->localizedName](const platform::Error& error) {
        stoppedWhileRunning(CaptureTrack::microphone, name, error);
      };
      try {
        micInput_ = system_.startMicrophone(
            *mic, kMicFormat, audioQueue_, [this](const SampleBuffer& buffer) { captureOutput(Output::Audio, buffer); },
            failed);
        std::lock_guard guard(lock_);
        if (describes) micDevice_ = mic;
      } catch (const platform::Error& error) {
        log.error("Microphone did not start: " + error.message());
        unavailable(CaptureTrack::microphone, platform::ReelhouseCode::deviceFailed,
                    deviceFailedText(mic->localizedName, false, error.message()));
      }
    } else {
      log.error("No microphone");
      unavailable(CaptureTrack::microphone, platform::ReelhouseCode::noMicrophone, noMicrophoneText());
    }
  }
  configKey_ = key;
  sessionRunning_ = true;
}

void CameraMicSource::stopLocked() {
  if (cameraInput_) cameraInput_->stop();
  if (micInput_) micInput_->stop();
  sessionRunning_ = false;
  configKey_.reset();
  {
    std::lock_guard guard(lock_);
    client_.reset();
    latestCamera_.reset();
    cameraLive_ = false;
    micLive_ = false;
  }
}

void CameraMicSource::captureOutput(Output output, const SampleBuffer& buffer) {
  // A movie's buffers are made on time: their ages say nothing about the capture.
  if (system_.describesCapture()) {
    double age = static_cast<double>(clock_.nowNanoseconds() - buffer.presentationTime().nanoseconds()) / 1e6;
    std::lock_guard guard(lock_);
    (output == Output::Video ? cameraAges_ : micAges_).add(age);
  }
  if (output == Output::Video) {
    deliverVideo(buffer);
  } else {
    deliverAudio(buffer);
  }
}

void CameraMicSource::deliverVideo(const SampleBuffer& frame) {
  bool becameLive = false;
  std::shared_ptr<CaptureClient> to;
  {
    std::lock_guard guard(lock_);
    to = client_;
    latestCamera_ = frame;
    if (!cameraSize_ && frame.imageBuffer()) {
      cameraSize_ = platform::Size{static_cast<double>(frame.imageBuffer()->width()),
                                   static_cast<double>(frame.imageBuffer()->height())};
    }
    if (!cameraLive_) {
      if (!isContinuity_) {
        cameraLive_ = becameLive = true;
      } else {
        // A phone camera is live once five frames in a row come less than 0.12 s apart.
        recentFrames_.push_back(frame.presentationTime().seconds());
        while (recentFrames_.size() > 5) recentFrames_.pop_front();
        if (recentFrames_.size() == 5) {
          bool steady = true;
          for (size_t i = 1; i < recentFrames_.size(); ++i)
            steady = steady && recentFrames_[i] - recentFrames_[i - 1] < 0.12;
          if (steady) cameraLive_ = becameLive = true;
        }
      }
    }
  }
  if (!to) return;
  if (becameLive) to->started(CaptureTrack::camera);
  to->frame(CaptureTrack::camera, frame);
}

void CameraMicSource::deliverAudio(const SampleBuffer& buffer) {
  bool becameLive = false;
  std::shared_ptr<CaptureClient> to;
  {
    std::lock_guard guard(lock_);
    to = client_;
    if (!micLive_) micLive_ = becameLive = true;
  }
  if (!to) return;
  if (becameLive) to->started(CaptureTrack::microphone);
  to->frame(CaptureTrack::microphone, buffer);
}

float CameraMicSource::level(const SampleBuffer& buffer) {
  const auto& payload = buffer.audioPayload();
  if (!payload || payload->bytes.size() < sizeof(float)) return 0;
  size_t count = payload->bytes.size() / sizeof(float);
  const float* samples = payload->floats();
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  double rms = std::sqrt(sum / static_cast<double>(count));
  double dB = 20 * std::log10(std::max(rms, 0.000001));
  return static_cast<float>(std::clamp((dB + 50) / 50, 0.0, 1.0));
}

SyncManifest::Capture CameraMicSource::captureReport() const {
  Ages cameraAges, micAges;
  std::optional<CaptureDevice> cameraDevice, micDevice;
  std::optional<CaptureInput::ActiveFormat> cameraFormat;
  {
    std::lock_guard guard(lock_);
    cameraAges = cameraAges_;
    micAges = micAges_;
    cameraDevice = cameraDevice_;
    micDevice = micDevice_;
    cameraFormat = cameraFormat_;
  }
  auto ageReport = [](const Ages& ages) -> std::optional<SyncManifest::Capture::Age> {
    if (ages.n <= 0) return std::nullopt;
    return SyncManifest::Capture::Age{ages.n, roundToTenth(ages.sum / ages.n), roundToTenth(ages.lo),
                                      roundToTenth(ages.hi)};
  };
  SyncManifest::Capture report;
  report.cameraFrameAgeMs = ageReport(cameraAges);
  report.micBufferAgeMs = ageReport(micAges);
  if (report.cameraFrameAgeMs && report.micBufferAgeMs) {
    report.cameraMinusMicAgeMs = roundToTenth(report.cameraFrameAgeMs->meanMs - report.micBufferAgeMs->meanMs);
  }
  if (cameraDevice) {
    report.camera = describe(*cameraDevice);
    if (cameraFormat) {
      report.camera->width = cameraFormat->width;
      report.camera->height = cameraFormat->height;
      if (cameraFormat->minFrameDurationSeconds > 0) {
        report.camera->fps = roundToTenth(1 / cameraFormat->minFrameDurationSeconds);
      }
    }
  }
  if (micDevice) {
    report.microphone = describe(*micDevice);
    if (auto latency = system_.audioLatency(micDevice->uniqueID)) {
      report.microphone->reportedLatencyMs = latency->latencyMs;
      report.microphone->sampleRate = latency->sampleRate;
    }
  }
  return report;
}

}  // namespace recorder
