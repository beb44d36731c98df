// The movie player behind MovieCaptureSystem: it re-times the movie's samples onto the host clock,
// paces them in real time and loops the movie without end.
#include "recorder/capture/devices/movie_capture_system.h"

#include <algorithm>
#include <cstdlib>

#include "recorder/base/foundation/trace.h"

namespace recorder {

using platform::MediaTime;
using platform::SampleBuffer;

namespace {

constexpr const char* kCameraID = "movie-camera";
constexpr const char* kMicrophoneID = "movie-microphone";
// A pass that delivered nothing waits this long before the next one instead of spinning.
constexpr int64_t kEmptyPassWaitNanoseconds = 1'000'000'000;

// A copy of the sample moved by `offset` nanoseconds onto the host clock; nothing when the sample
// has no usable time.
std::optional<SampleBuffer> shifted(const SampleBuffer& sample, int64_t offset) {
  if (!sample.presentationTime().isNumeric()) return std::nullopt;
  return sample.retimed(MediaTime::fromNanoseconds(sample.presentationTime().nanoseconds() + offset),
                        sample.duration());
}

// Where the sample ends in the movie's own time: its time plus its duration when that is valid.
int64_t sampleEnd(const SampleBuffer& sample) {
  int64_t end = sample.presentationTime().nanoseconds();
  if (sample.duration().isNumeric()) end += sample.duration().nanoseconds();
  return end;
}

CaptureDevice movieDevice(const char* id, const char* name, const char* type) {
  CaptureDevice device;
  device.uniqueID = id;
  device.localizedName = name;
  device.modelID = "movie";
  device.deviceType = type;
  return device;
}

}  // namespace

class MovieCaptureSystem::Input final : public CaptureInput {
 public:
  Input(MovieCaptureSystem& system, Kind kind, uint64_t id) : system_(system), kind_(kind), id_(id) {}
  ~Input() override { stop(); }
  void stop() override { system_.detach(kind_, id_); }

 private:
  MovieCaptureSystem& system_;
  const Kind kind_;
  const uint64_t id_;
};

std::optional<std::filesystem::path> MovieCaptureSystem::fromEnvironment() {
  const char* value = std::getenv("ORVANTA_FAKE_CAMERA");
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

MovieCaptureSystem::MovieCaptureSystem(std::filesystem::path movie, FakeMovieOpener openMovie,
                                       const platform::Clock& clock)
    : movie_(std::move(movie)), openMovie_(std::move(openMovie)), clock_(clock) {}

MovieCaptureSystem::~MovieCaptureSystem() {
  std::thread player, retired;
  {
    std::lock_guard guard(mutex_);
    video_.reset();
    audio_.reset();
    ++run_;
    player = std::move(player_);
    retired = std::move(retired_);
  }
  changed_.notify_all();
  for (std::thread* thread : {&player, &retired})
    if (thread->joinable()) thread->join();
}

std::vector<CaptureDevice> MovieCaptureSystem::videoDevices() const {
  return {movieDevice(kCameraID, kCameraName, kExternalDevice)};
}

std::vector<CaptureDevice> MovieCaptureSystem::audioDevices() const {
  return {movieDevice(kMicrophoneID, "Self-test audio", kMicrophoneDevice)};
}

std::optional<std::string> MovieCaptureSystem::systemPreferredCameraID() const { return kCameraID; }

std::optional<std::string> MovieCaptureSystem::defaultAudioDeviceID() const { return kMicrophoneID; }

std::unique_ptr<CaptureInput> MovieCaptureSystem::startCamera(const CaptureDevice&, platform::SerialQueue& queue,
                                                              BufferHandler onFrame, ErrorHandler) {
  return attach(Kind::Video, queue, std::move(onFrame));
}

std::unique_ptr<CaptureInput> MovieCaptureSystem::startMicrophone(const CaptureDevice&, const platform::AudioFormat&,
                                                                  platform::SerialQueue& queue, BufferHandler onBuffer,
                                                                  ErrorHandler) {
  // The movie's audio is read as 48 kHz mono Float32, the microphone's own format.
  return attach(Kind::Audio, queue, std::move(onBuffer));
}

std::unique_ptr<DeviceWatch> MovieCaptureSystem::watchDevices(std::function<void()>) {
  return std::make_unique<DeviceWatch>();  // a movie's devices never change
}

std::unique_ptr<CaptureInput> MovieCaptureSystem::attach(Kind kind, platform::SerialQueue& queue,
                                                         BufferHandler handler) {
  uint64_t id;
  std::thread retired;
  {
    std::lock_guard guard(mutex_);
    id = ++nextID_;
    output(kind) = Output{&queue, std::move(handler), id};
    if (!player_.joinable()) {
      const uint64_t run = ++run_;
      player_ = std::thread([this, run] { play(run); });
      retired = std::move(retired_);
    }
  }
  if (retired.joinable()) retired.join();  // its run has ended: it is leaving, or gone
  return std::make_unique<Input>(*this, kind, id);
}

void MovieCaptureSystem::detach(Kind kind, uint64_t id) {
  std::thread ended;
  {
    std::unique_lock guard(mutex_);
    auto& out = output(kind);
    if (!out || out->id != id) return;
    const bool onItsQueue = out->queue->isCurrent();
    out.reset();
    // A delivery under way finishes first (unless this is it, stopping its own input).
    if (!onItsQueue) changed_.wait(guard, [&] { return inFlight(kind) == 0; });
    if (!video_ && !audio_) {
      ++run_;
      ended = std::move(player_);
    }
  }
  changed_.notify_all();
  if (!ended.joinable()) return;
  if (ended.get_id() != std::this_thread::get_id()) {
    ended.join();
    return;
  }
  std::lock_guard guard(mutex_);
  retired_ = std::move(ended);
}

bool MovieCaptureSystem::runIsCurrent(uint64_t run) {
  std::lock_guard guard(mutex_);
  return run_ == run;
}

void MovieCaptureSystem::sleepWithinRun(int64_t nanoseconds, uint64_t run) {
  std::unique_lock guard(mutex_);
  changed_.wait_for(guard, std::chrono::nanoseconds(nanoseconds), [&] { return run_ != run; });
}

bool MovieCaptureSystem::deliver(Kind kind, uint64_t run, const SampleBuffer& sample) {
  platform::SerialQueue* queue;
  uint64_t id;
  {
    std::lock_guard guard(mutex_);
    if (run_ != run) return false;
    const auto& out = output(kind);
    if (!out) return true;
    queue = out->queue;
    id = out->id;
    ++inFlight(kind);
  }
  queue->sync([&] {
    BufferHandler handler;
    {
      std::lock_guard guard(mutex_);
      const auto& out = output(kind);
      if (out && out->id == id) handler = out->handler;
    }
    if (handler) handler(sample);
  });
  {
    std::lock_guard guard(mutex_);
    --inFlight(kind);
  }
  changed_.notify_all();
  return true;
}

void MovieCaptureSystem::play(uint64_t run) {
  auto asset = openMovie_ ? openMovie_(movie_) : nullptr;
  const bool hasVideo = asset && asset->hasVideoTrack();
  const bool hasAudio = asset && asset->hasAudioTrack();
  if (!hasVideo && !hasAudio) {
    log.error("Self-test source " + movie_.string() + " has nothing to play");
    return;
  }
  int64_t base = clock_.nowNanoseconds();
  bool emptyPassTraced = false;
  while (runIsCurrent(run)) {
    auto reader = asset->makeReader(hasVideo, hasAudio);
    if (!reader) return;
    std::optional<SampleBuffer> nextVideo = hasVideo ? reader->nextVideo() : std::nullopt;
    std::optional<SampleBuffer> nextAudio = hasAudio ? reader->nextAudio() : std::nullopt;
    int64_t end = 0;
    bool playing = runIsCurrent(run);
    while (playing && (nextVideo || nextAudio)) {
      // The earlier sample first; a frame before an audio buffer of the same time.
      const bool takeVideo =
          nextVideo && (!nextAudio || nextVideo->presentationTime() <= nextAudio->presentationTime());
      const SampleBuffer sample = takeVideo ? *nextVideo : *nextAudio;
      const int64_t wait = base + sample.presentationTime().nanoseconds() - clock_.nowNanoseconds();
      if (wait > 1'000'000) sleepWithinRun(wait, run);
      auto retimed = shifted(sample, base);
      if (!retimed) break;  // the pass ends early; the next one starts after what was played
      playing = deliver(takeVideo ? Kind::Video : Kind::Audio, run, *retimed);
      if (takeVideo) {
        nextVideo = reader->nextVideo();
      } else {
        nextAudio = reader->nextAudio();
      }
      end = std::max(end, sampleEnd(sample));
    }
    reader->cancelReading();
    if (!playing) return;
    if (end <= 0) {
      // Nothing was delivered: without a pause the passes would follow one another at full speed.
      if (!emptyPassTraced) {
        trace("Self-test source " + movie_.string() + " gave no samples; waiting before the next pass");
        emptyPassTraced = true;
      }
      sleepWithinRun(kEmptyPassWaitNanoseconds, run);
    }
    base += end;
  }
}

}  // namespace recorder
