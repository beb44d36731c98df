// The movie player that stands in for the camera and the microphone: it re-times the movie's
// samples onto the host clock, paces them in real time and loops the movie without end.
#include <algorithm>

#include "recorder/capture/camera_mic_source.h"
#include "recorder/foundation/trace.h"

namespace recorder {

using platform::MediaTime;
using platform::SampleBuffer;

namespace {

constexpr const char* kFakeCameraName = "Self-test video";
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

}  // namespace

bool CameraMicSource::runIsCurrent(int64_t run) const {
  std::lock_guard guard(lock_);
  return fakeRun_ == run;
}

void CameraMicSource::sleepWithinRun(int64_t nanoseconds, int64_t run) {
  std::unique_lock guard(lock_);
  runChanged_.wait_for(guard, std::chrono::nanoseconds(nanoseconds), [&] { return fakeRun_ != run; });
}

void CameraMicSource::reapPlayers(bool all) {
  std::vector<Player> ending;
  {
    std::lock_guard guard(playersMutex_);
    auto finished = [all](const Player& p) { return all || p.finished->load(); };
    for (auto& player : players_) {
      if (finished(player)) ending.push_back(std::move(player));
    }
    std::erase_if(players_, [](const Player& p) { return !p.thread.joinable(); });
  }
  for (auto& player : ending) {
    // The last reference may be dropped by a player itself, which then cannot wait for itself.
    if (player.thread.get_id() == std::this_thread::get_id()) {
      player.thread.detach();
    } else {
      player.thread.join();
    }
  }
}

void CameraMicSource::startFake(const std::filesystem::path& url, bool wantCamera, bool wantMic) {
  std::string key = std::string("fake|") + (wantCamera ? "true" : "false") + "|" + (wantMic ? "true" : "false");
  if (configKey_ == key) {
    reannounce();
    return;
  }
  stopLocked();
  if (!wantCamera && !wantMic) return;
  configKey_ = key;
  int64_t run;
  {
    std::lock_guard guard(lock_);
    latestCamera_.reset();
    cameraSize_.reset();
    cameraName_ = kFakeCameraName;
    isContinuity_ = false;
    recentFrames_.clear();
    run = fakeRun_;
  }
  reapPlayers(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<CameraMicSource> weak = weak_from_this();
  std::thread thread([weak, url, run, wantCamera, wantMic, finished] {
    if (auto self = weak.lock()) self->playFake(url, run, wantCamera, wantMic);
    finished->store(true);
  });
  std::lock_guard guard(playersMutex_);
  players_.push_back({std::move(thread), finished});
}

void CameraMicSource::playFake(const std::filesystem::path& url, int64_t run, bool video, bool audio) {
  auto asset = openMovie_ ? openMovie_(url) : nullptr;
  bool playVideo = video && asset && asset->hasVideoTrack();
  bool playAudio = audio && asset && asset->hasAudioTrack();
  if (!playVideo && !playAudio) {
    log.error("Self-test source " + url.string() + " has nothing to play");
    return;
  }
  int64_t base = clock_.nowNanoseconds();
  bool emptyPassTraced = false;
  while (runIsCurrent(run)) {
    auto reader = asset->makeReader(playVideo, playAudio);
    if (!reader) return;
    std::optional<SampleBuffer> nextVideo = playVideo ? reader->nextVideo() : std::nullopt;
    std::optional<SampleBuffer> nextAudio = playAudio ? reader->nextAudio() : std::nullopt;
    if (!runIsCurrent(run)) {
      reader->cancelReading();
      return;
    }
    int64_t end = 0;
    for (;;) {
      bool takeVideo;
      if (nextVideo && nextAudio) {
        takeVideo = nextVideo->presentationTime() <= nextAudio->presentationTime();
      } else if (nextVideo || nextAudio) {
        takeVideo = static_cast<bool>(nextVideo);
      } else {
        break;
      }
      const SampleBuffer sample = takeVideo ? *nextVideo : *nextAudio;
      int64_t wait = base + sample.presentationTime().nanoseconds() - clock_.nowNanoseconds();
      if (wait > 1'000'000) sleepWithinRun(wait, run);
      if (!runIsCurrent(run)) {
        reader->cancelReading();
        return;
      }
      auto retimed = shifted(sample, base);
      if (!retimed) break;
      if (takeVideo) {
        videoQueue_.sync([&] { deliverVideo(*retimed); });
        nextVideo = reader->nextVideo();
      } else {
        audioQueue_.sync([&] { deliverAudio(*retimed); });
        nextAudio = reader->nextAudio();
      }
      end = std::max(end, sampleEnd(sample));
      if (!runIsCurrent(run)) {
        reader->cancelReading();
        return;
      }
    }
    reader->cancelReading();
    if (end <= 0) {
      // Nothing was delivered: without a pause the passes would follow one another at full speed.
      if (!emptyPassTraced) {
        trace("Self-test source " + url.string() + " gave no samples; waiting before the next pass");
        emptyPassTraced = true;
      }
      sleepWithinRun(kEmptyPassWaitNanoseconds, run);
    }
    base += end;
  }
}

}  // namespace recorder
