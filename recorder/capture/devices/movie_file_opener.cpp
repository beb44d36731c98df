// The fake source's movies on disk, read with the platform's movie reader: NV12 frames and
// 48 kHz mono Float32 audio, the formats of the live camera path and microphone.
#include <cstdint>
#include <deque>
#include <string>

#include "platform/core/error.h"
#include "platform/media/decode/movie_reader.h"
#include "recorder/capture/devices/fake_movie.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {

using platform::MovieReader;
using platform::SampleBuffer;

// The longest movie whose times in nanoseconds times an audio rate of 48 kHz stay in range
// (about 53 hours).
constexpr int64_t kLongestMovieNanoseconds = INT64_MAX / 48000;

MovieReader::Options readerOptions(bool video, bool audio) {
  MovieReader::Options options;
  options.video = video;
  options.pixelFormat = platform::PixelFormat::NV12;
  options.audio = audio;
  options.audioFormat = {48000, 1, platform::SampleFormat::Float32};
  return options;
}

// Audio decoded past the movie's end (the encoder's padding of its last block) is not part of the
// movie: a pass that kept it would be longer than the movie and leave a gap in the pictures at
// every loop point.
std::optional<SampleBuffer> trimmedTo(SampleBuffer sample, platform::MediaTime end) {
  if (!end.isNumeric()) return sample;
  int64_t endNs = end.nanoseconds();
  int64_t start = sample.presentationTime().nanoseconds();
  if (start >= endNs) return std::nullopt;
  const auto& audio = sample.audioPayload();
  if (!audio) return sample;
  // Compared in time first, so the product below stays within range.
  const int64_t rate = audio->format.sampleRate;
  if (rate <= 0 || endNs - start >= audio->frameCount() * 1'000'000'000 / rate) return sample;
  int64_t keep = (endNs - start) * rate / 1'000'000'000;
  if (keep >= audio->frameCount()) return sample;
  auto cut = std::make_shared<platform::AudioPayload>();
  cut->format = audio->format;
  cut->bytes.assign(audio->bytes.begin(), audio->bytes.begin() + keep * audio->format.bytesPerFrame());
  return SampleBuffer::audio(std::move(cut), sample.presentationTime());
}

// The movie reader hands samples out in storage order; a pass asks for them kind by kind, so
// samples of the other kind read on the way wait in a short queue.
class FilePass final : public FakeMovieReader {
 public:
  explicit FilePass(MovieReader reader) : reader_(std::move(reader)), end_(reader_.duration()) {}

  std::optional<SampleBuffer> nextVideo() override { return next(video_, audio_, true); }
  std::optional<SampleBuffer> nextAudio() override { return next(audio_, video_, false); }
  void cancelReading() override {
    cancelled_ = true;
    video_.clear();
    audio_.clear();
  }

 private:
  std::optional<SampleBuffer> next(std::deque<SampleBuffer>& wanted, std::deque<SampleBuffer>& other, bool video) {
    while (wanted.empty() && !cancelled_) {
      std::optional<SampleBuffer> sample;
      try {
        sample = reader_.nextSample();
      } catch (const platform::Error&) {
        sample.reset();  // a read failure ends the pass
      }
      if (!sample) break;
      bool isVideo = sample->isVideo();
      if (auto kept = trimmedTo(std::move(*sample), end_))
        (isVideo == video ? wanted : other).push_back(std::move(*kept));
    }
    if (wanted.empty()) return std::nullopt;
    SampleBuffer sample = std::move(wanted.front());
    wanted.pop_front();
    return sample;
  }

  MovieReader reader_;
  platform::MediaTime end_;
  std::deque<SampleBuffer> video_;
  std::deque<SampleBuffer> audio_;
  bool cancelled_ = false;
};

class FileAsset final : public FakeMovieAsset {
 public:
  FileAsset(std::filesystem::path path, bool hasVideo, bool hasAudio)
      : path_(std::move(path)), hasVideo_(hasVideo), hasAudio_(hasAudio) {}
  bool hasVideoTrack() const override { return hasVideo_; }
  bool hasAudioTrack() const override { return hasAudio_; }
  std::unique_ptr<FakeMovieReader> makeReader(bool video, bool audio) override {
    try {
      return std::make_unique<FilePass>(MovieReader(path_, readerOptions(video && hasVideo_, audio && hasAudio_)));
    } catch (const platform::Error&) {
      return nullptr;
    }
  }

 private:
  std::filesystem::path path_;
  bool hasVideo_;
  bool hasAudio_;
};

}  // namespace

FakeMovieOpener movieFileOpener() {
  return [](const std::filesystem::path& path) -> std::unique_ptr<FakeMovieAsset> {
    try {
      MovieReader probe(path, readerOptions(true, true));
      // A duration longer than the movie's samples can be timed in (a damaged or hostile header)
      // is refused rather than played.
      const platform::MediaTime duration = probe.duration();
      if (duration.isNumeric() && duration.nanoseconds() > kLongestMovieNanoseconds) {
        trace("Movie " + path.string() + " claims a duration of " + std::to_string(duration.seconds()) + " s; refused");
        return nullptr;
      }
      return std::make_unique<FileAsset>(path, probe.videoTrack().has_value(), probe.audioTrack().has_value());
    } catch (const platform::Error&) {
      return nullptr;
    }
  };
}

}  // namespace recorder
