#include "recorder/services/sharing/service_live_share.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "platform/media/image/jpeg_image.h"
#include "recorder/base/foundation/host_clock.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/sharing/share_credentials.h"

namespace recorder {

namespace {

platform::VideoSettings videoSettings(int width, int height) {
  platform::VideoSettings v;
  v.codec = platform::VideoCodec::H264;
  v.width = width;
  v.height = height;
  v.compression.averageBitRate = 6'000'000;
  v.compression.expectedSourceFrameRate = 30;
  v.compression.maxKeyFrameIntervalDuration = 2.0;
  v.compression.allowFrameReordering = false;
  v.compression.profileLevel = platform::ProfileLevel::H264HighAutoLevel;
  return v;
}

}  // namespace

std::shared_ptr<ServiceLiveShare> ServiceLiveShare::make(const Config& config, platform::Size screenSize,
                                                         PictureSource screenFrame, PictureSource cameraFrame,
                                                         const platform::Clock& clock) {
  const platform::Size size = Rendition::size(screenSize);
  if (size.width < 2 || size.height < 2) return nullptr;
  std::shared_ptr<ServiceLiveShare> share(new ServiceLiveShare(config, static_cast<int>(size.width),
                                                               static_cast<int>(size.height), std::move(screenFrame),
                                                               std::move(cameraFrame), clock));
  std::weak_ptr<ServiceLiveShare> weak = share;
  share->writer_ = platform::makeSegmentWriter(
      [weak](platform::SegmentType type, std::string bytes, std::optional<double> seconds) {
        if (auto s = weak.lock()) s->onSegment(type, std::move(bytes), seconds);
      },
      kSegmentSeconds);
  share->video_ = share->writer_->addVideoInput(videoSettings(share->width_, share->height_));
  share->audio_ =
      share->video_ ? share->writer_->addAudioInput({48000, 1, 96000, platform::AudioChannelLayoutTag::Mono}) : nullptr;
  if (!share->video_ || !share->audio_) return nullptr;
  share->video_->setExpectsMediaDataInRealTime(true);
  share->audio_->setExpectsMediaDataInRealTime(true);
  return share;
}

LiveShare::Factory ServiceLiveShare::factory() {
  return [](const Config& config, platform::Size size, PictureSource screen, PictureSource camera) {
    return std::shared_ptr<LiveShare>(make(config, size, std::move(screen), std::move(camera), HostClock::clock()));
  };
}

ServiceLiveShare::ServiceLiveShare(const Config& config, int width, int height, PictureSource screenFrame,
                                   PictureSource cameraFrame, const platform::Clock& clock)
    : width_(width),
      height_(height),
      screenFrame_(std::move(screenFrame)),
      cameraFrame_(std::move(cameraFrame)),
      clock_(clock),
      uploads_(LiveAPI(config.endpoint, config.token)),
      compositor_(width, height) {}

ServiceLiveShare::~ServiceLiveShare() {
  timer_.cancel();
  if (writer_) writer_->cancelWriting();
}

namespace {
// Runs `work` (the end of a share: the last segment, the service's end or delete request) as
// background work, which the program drains before it ends, so that the service hears of the
// end even when the program quits right after the take; the handle has its value.
template <class T>
platform::TaskHandle<T> ending(std::function<T()> work) {
  auto state = std::make_shared<platform::detail::SharedState<T>>();
  platform::BackgroundWork::shared().run(
      "live-share-end", [state, work = std::move(work)]() mutable { platform::detail::settle(*state, work); });
  return platform::TaskHandle<T>(std::move(state));
}
}  // namespace

void ServiceLiveShare::appendAudio(const platform::SampleBuffer& sample) {
  std::lock_guard lock(mutex_);
  if (started_ && !finished_ && audio_->isReadyForMoreMediaData()) audio_->append(sample);
}

void ServiceLiveShare::begin(platform::MediaTime at, const std::string& title, CreatedHandler onCreated) {
  uploads_.create(title, std::move(onCreated));
  if (!writer_->startWriting()) {
    const std::string why = writer_->error();
    trace("Live share writer failed: " + (why.empty() ? std::string("?") : why));
    return;
  }
  writer_->startSession(at);
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  std::weak_ptr<ServiceLiveShare> weak = weak_from_this();
  auto tick = [weak] {
    if (auto s = weak.lock()) s->tick();
  };
  queue_.async(tick);
  timer_ = queue_.scheduleTimer(std::chrono::nanoseconds(33'333'333), tick);
}

void ServiceLiveShare::tick() {
  const std::optional<platform::SampleBuffer> screen = screenFrame_();
  if (!screen || !screen->imageBuffer()) return;
  const platform::MediaTime t = clock_.now();  // read before the picture is drawn
  {
    std::lock_guard lock(mutex_);
    if (!started_ || finished_ || !video_->isReadyForMoreMediaData() || !(t > lastVideoPTS_)) return;
  }
  const std::optional<platform::SampleBuffer> camera = cameraFrame_();
  platform::PixelBufferRef frame = compositor_.compose(
      *screen->imageBuffer(), camera && camera->imageBuffer() ? camera->imageBuffer().get() : nullptr);
  if (!frame) return;
  int n;
  {
    std::lock_guard lock(mutex_);
    n = framesRendered_++;
  }
  if (n == kPosterFrame) {
    try {
      const double s = std::min(Rendition::kPosterMaxWidth / width_, 1.0);
      auto poster = platform::scaled(*frame, std::max(1, static_cast<int>(width_ * s)),
                                     std::max(1, static_cast<int>(height_ * s)));
      if (poster) uploads_.uploadPoster(platform::encodeJpeg(*poster, 0.82));
    } catch (const std::exception&) {
      // A poster that cannot be made: the share plays without one.
    }
  }
  std::lock_guard lock(mutex_);
  if (!finished_ && video_->isReadyForMoreMediaData() && t > lastVideoPTS_ &&
      video_->append(platform::SampleBuffer::video(frame, t)))
    lastVideoPTS_ = t;
}

void ServiceLiveShare::onSegment(platform::SegmentType type, std::string bytes, std::optional<double> videoSeconds) {
  if (type == platform::SegmentType::Initialization) {
    uploads_.enqueue("live/init", std::move(bytes));
    return;
  }
  int n;
  {
    std::lock_guard lock(mutex_);
    n = segmentIndex_++;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", std::max(videoSeconds.value_or(2.0), 0.05));
  uploads_.enqueue("live/seg/" + std::to_string(n) + "?d=" + seconds, std::move(bytes));
}

bool ServiceLiveShare::end() {
  timer_.cancel();
  queue_.sync([] {});  // a tick in progress completes first
  std::lock_guard lock(mutex_);
  const bool wasWriting = started_ && !finished_;
  finished_ = true;
  return wasWriting;
}

platform::Task<std::optional<LiveShare::Link>> ServiceLiveShare::finish(platform::MediaTime at, double durationMs) {
  std::shared_ptr<ServiceLiveShare> self = shared_from_this();
  const auto ended = ending<std::optional<Link>>([self, at, durationMs] {
    if (self->end()) {
      self->video_->markAsFinished();
      self->audio_->markAsFinished();
      self->writer_->endSession(at);
      self->writer_->finishWriting();  // the last segment goes to the uploads
      if (self->writer_->status() != platform::AssetWriter::Status::Completed)
        trace("Live share writer failed: " + self->writer_->error());
    }
    return self->uploads_.end(durationMs);
  });
  // Named, not a temporary of the co_await (GCC 12 may destroy those twice).
  platform::Task<std::optional<Link>> link = ended.value();
  std::optional<Link> value = co_await std::move(link);
  co_return value;
}

platform::Task<> ServiceLiveShare::cancel() {
  std::shared_ptr<ServiceLiveShare> self = shared_from_this();
  const auto ended = ending<void>([self] {
    if (self->end()) self->writer_->cancelWriting();
    self->uploads_.remove();
  });
  platform::Task<> removed = ended.value();
  co_await std::move(removed);
}

void ServiceLiveShare::sendTranscript(const std::vector<TranscriptWord>& words,
                                      const std::filesystem::path& transcriptURL) {
  static const std::string kSuffix = "_transcript.json";
  const std::string name = transcriptURL.filename().string();
  if (words.empty() || name.size() < kSuffix.size() || !name.ends_with(kSuffix)) return;
  const auto shareFile = transcriptURL.parent_path() / (name.substr(0, name.size() - kSuffix.size()) + "_share.json");
  // A take without live share has no share file.
  const std::optional<nlohmann::json> share = platform::readJsonFile(shareFile);
  if (!share || !share->is_object()) return;
  const auto idValue = share->find("id");
  if (idValue == share->end() || !idValue->is_string()) return;
  const std::string& id = idValue->get_ref<const std::string&>();
  if (!LiveAPI::isSafeId(id)) {
    trace("Transcript upload skipped: " + shareFile.filename().string() + " holds an unusable share id");
    return;
  }
  const auto credentials = ShareCredentials::current();
  if (!credentials) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& w : words) list.push_back({w.text, w.startMs, w.endMs});
  const nlohmann::json body{{"version", 0}, {"words", std::move(list)}};
  platform::BackgroundWork::shared().run("share-transcript",
                                         [api = LiveAPI(credentials->endpoint, credentials->token), id, body] {
                                           try {
                                             api.json("PUT", "/api/shares/" + id + "/transcript", body);
                                           } catch (const std::exception& error) {
                                             trace("Transcript upload for " + id + " skipped: " + error.what());
                                           }
                                         });
}

}  // namespace recorder
