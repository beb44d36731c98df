#include "recorder/core/take/movie_writer.h"

#include <cmath>

#include "recorder/base/foundation/trace.h"

namespace recorder {

using platform::MediaTime;

MovieWriter::MovieWriter(std::filesystem::path url, const AssetWriterFactory& makeWriter) : url_(std::move(url)) {
  std::error_code ignored;
  std::filesystem::remove(url_, ignored);
  writer_ = makeWriter(url_);
  writer_->setFailureHandler([this](const platform::Error& error) {
    {
      std::lock_guard lock(lock_);
      if (writeFailure_) return;
      writeFailure_ = error;
    }
    log.error("Writing " + url_.filename().string() + " failed: " + error.message());
    if (onFailure) onFailure(error);
  });
}

std::optional<platform::Error> MovieWriter::writeFailure() const {
  std::lock_guard lock(lock_);
  return writeFailure_;
}

MovieWriter::~MovieWriter() = default;

void MovieWriter::addVideo(const platform::VideoSettings& settings) {
  wantsVideo_ = true;
  auto input = writer_->addVideoInput(settings);
  if (!input) {
    std::string error = writer_->error();
    log.error("No video track for " + url_.filename().string() + ": " + (error.empty() ? std::string("?") : error));
    return;
  }
  input->setExpectsMediaDataInRealTime(true);
  videoInput_ = std::move(input);
}

int MovieWriter::addAudio(int channels, int64_t bitrate) {
  platform::AudioSettings settings;
  settings.sampleRate = 48000;
  settings.channels = channels;
  settings.bitRate = bitrate;
  settings.channelLayout =
      channels == 1 ? platform::AudioChannelLayoutTag::Mono : platform::AudioChannelLayoutTag::Stereo;
  auto input = writer_->addAudioInput(settings);
  if (input) input->setExpectsMediaDataInRealTime(true);
  std::lock_guard lock(lock_);
  audioInputs_.push_back(std::move(input));
  lastAudioPTS_.push_back(MediaTime::negativeInfinity());
  return static_cast<int>(audioInputs_.size()) - 1;
}

bool MovieWriter::prepare() {
  if (writer_->startWriting()) return true;
  std::string error = writer_->error();
  log.error("startWriting failed: " + (error.empty() ? std::string("?") : error));
  return false;
}

void MovieWriter::start(MediaTime at) {
  writer_->startSession(at);
  std::lock_guard lock(lock_);
  sessionStart_ = at;
  started_ = true;
}

void MovieWriter::stop(MediaTime at) {
  std::lock_guard lock(lock_);
  stopAt_ = at;
}

bool MovieWriter::appendVideo(const platform::SampleBuffer& sample) {
  if (!videoInput_) return false;
  const MediaTime t = sample.presentationTime();
  std::lock_guard lock(lock_);
  if (!started_ || finished_) return false;
  // What the capture lost just before this frame counts where it fell inside the take's window,
  // also when this frame itself lies outside (the first one after the stop).
  const platform::CaptureDrops lost = sample.captureDrops().within(sessionStart_, stopAt_, t);
  stats_.droppedVideoCaptureQueueFullCount += lost.queueFull;
  stats_.droppedVideoCaptureLateCount += lost.late;
  stats_.droppedVideoCaptureDriverCount += lost.driver;
  if (t < sessionStart_ || t > stopAt_) return false;
  if (t <= lastVideoPTS_) {
    ++stats_.droppedVideoNonMonotonicCount;
    return false;
  }
  if (!videoInput_->isReadyForMoreMediaData()) {
    ++stats_.droppedVideoBackpressureCount;
    return true;
  }
  if (videoInput_->append(sample)) {
    lastVideoPTS_ = t;
    ++stats_.frameCount;
  }
  return true;
}

bool MovieWriter::appendAudio(const platform::SampleBuffer& sample, int track) {
  const MediaTime t = sample.presentationTime();
  std::lock_guard lock(lock_);
  if (track < 0 || static_cast<size_t>(track) >= audioInputs_.size()) return false;
  const auto& input = audioInputs_[static_cast<size_t>(track)];
  if (!input) return false;
  if (!started_ || finished_ || t < sessionStart_ || t > stopAt_) return false;
  MediaTime& last = lastAudioPTS_[static_cast<size_t>(track)];
  if (t <= last) {
    ++stats_.droppedAudioNonMonotonicCount;
    return false;
  }
  if (!input->isReadyForMoreMediaData()) {
    ++stats_.droppedAudioBackpressureCount;
    return true;
  }
  if (input->append(sample)) {
    last = t;
    if (track == 0 && !firstAudioPTS_) firstAudioPTS_ = t;
  }
  return true;
}

MovieWriter::Stats MovieWriter::stats() const {
  Stats s;
  {
    std::lock_guard lock(lock_);
    s = stats_;
  }
  // The encoders' drops are read from the inputs: frames they lost are not in the file. Frames
  // that waited too long behind a busy encoder were dropped for back-pressure as well.
  if (videoInput_) {
    s.droppedVideoEncoderCount = videoInput_->droppedSampleCount();
    const int64_t late = videoInput_->lateSampleCount();
    s.droppedVideoBackpressureCount += late;
    s.frameCount -= s.droppedVideoEncoderCount + late;
  }
  for (const auto& input : audioInputs_)
    if (input) s.droppedAudioEncoderCount += input->droppedSampleCount();
  return s;
}

std::optional<MediaTime> MovieWriter::firstAudioPTS() const {
  std::lock_guard lock(lock_);
  return firstAudioPTS_;
}

MediaTime MovieWriter::lastVideoPTS() const {
  std::lock_guard lock(lock_);
  return lastVideoPTS_;
}

bool MovieWriter::finish(MediaTime end) {
  bool wasStarted;
  {
    std::lock_guard lock(lock_);
    finished_ = true;
    wasStarted = started_;
  }
  if (!wasStarted) {
    cancel();
    return false;
  }
  // A cancelled movie is gone already (`cancel` removed its file): nothing to finish or report.
  if (writer_->status() == platform::AssetWriter::Status::Cancelled) return false;
  if (writer_->status() != platform::AssetWriter::Status::Writing) {
    // Writing failed on the way: the workers stop and the file keeps what reached it.
    writer_->cancelWriting();
    std::string error = writer_->error();
    log.error("finishWriting failed for " + url_.filename().string() + ": " +
              (error.empty() ? std::string("?") : error));
    return false;
  }
  if (videoInput_) videoInput_->markAsFinished();
  for (auto& input : audioInputs_)
    if (input) input->markAsFinished();
  writer_->endSession(end);
  writer_->finishWriting();
  const bool completed = writer_->status() == platform::AssetWriter::Status::Completed;
  if (completed && wantsVideo_ && stats().frameCount == 0) {
    log.error("finishWriting failed for " + url_.filename().string() + ": the movie has no video frame");
    return false;
  }
  if (completed) return true;
  std::string error = writer_->error();
  log.error("finishWriting failed for " + url_.filename().string() + ": " + (error.empty() ? std::string("?") : error));
  return false;
}

void MovieWriter::cancel() {
  {
    std::lock_guard lock(lock_);
    finished_ = true;
  }
  if (writer_->status() == platform::AssetWriter::Status::Writing) writer_->cancelWriting();
  std::error_code ignored;
  std::filesystem::remove(url_, ignored);
}

platform::VideoSettings MovieWriter::videoSettings(int width, int height, int fps, platform::VideoCodec codec,
                                                   Rate rate, double keyframeSeconds) {
  platform::VideoSettings s;
  s.codec = codec;
  s.width = width;
  s.height = height;
  s.compression.expectedSourceFrameRate = fps;
  s.compression.maxKeyFrameInterval = std::max(1, static_cast<int>(std::lround(fps * keyframeSeconds)));
  s.compression.maxKeyFrameIntervalDuration = keyframeSeconds;
  s.compression.allowFrameReordering = false;
  if (rate.kind == Rate::Kind::Quality) s.compression.quality = rate.value;
  else s.compression.averageBitRate = static_cast<int64_t>(rate.value);
  if (codec == platform::VideoCodec::H264) s.compression.profileLevel = platform::ProfileLevel::H264HighAutoLevel;
  s.color = {platform::ColorStandard::ITU_R_709_2, platform::ColorStandard::ITU_R_709_2,
             platform::ColorStandard::ITU_R_709_2};
  return s;
}

}  // namespace recorder
