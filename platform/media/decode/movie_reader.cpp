#include "platform/media/decode/movie_reader.h"

#include <deque>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

struct MovieReader::State {
  State(const std::filesystem::path& path, const Options& o)
      : options(o), file(path, o.video, o.audio, "MovieReader") {}

  Options options;
  DecodingFile file;
  std::optional<VideoTrack> video;
  std::optional<AudioTrack> audio;
  std::deque<SampleBuffer> ready;
  SwsConverter sws;
  std::unique_ptr<PixelBufferPool> pool;
  std::optional<AudioResampler> swr;
  bool audioFlushed = false;

  void setUpAudio() {
    swr.reset();
    swr.emplace(*file.audioDecoder(), options.audioFormat, "MovieReader");
    audioFlushed = false;
  }

  void onVideo(AVStream& stream, AVFrame& frame) {
    const int width = options.width > 0 ? options.width : frame.width;
    const int height = options.height > 0 ? options.height : frame.height;
    if (!pool || pool->width() != width || pool->height() != height)
      pool = std::make_unique<PixelBufferPool>(options.pixelFormat, width, height);
    PixelBufferRef pixels = pool->make();
    if (!sws.convert(planesOf(frame), planesOf(*pixels))) return;
    MediaTime pts = toMediaTime(frame.best_effort_timestamp, stream.time_base);
    MediaTime duration = frame.pkt_duration > 0 ? toMediaTime(frame.pkt_duration, stream.time_base) : MediaTime::invalid();
    ready.push_back(SampleBuffer::video(std::move(pixels), pts, duration));
  }

  // Converts `frame` (or, when null, what the resampler still holds) and queues it.
  void onAudio(AVStream& stream, const AVFrame* frame) {
    if (!swr) return;
    auto payload = std::make_shared<AudioPayload>();
    payload->format = options.audioFormat;
    MediaTime pts = swr->convert(stream, frame, payload->bytes);
    if (payload->bytes.empty()) return;
    ready.push_back(SampleBuffer::audio(std::move(payload), pts));
  }
};

MovieReader::MovieReader(const std::filesystem::path& path, Options options)
    : state_(std::make_unique<State>(path, options)) {
  auto& s = *state_;
  if (AVStream* v = s.file.videoStream()) {
    VideoTrack t;
    t.width = v->codecpar->width;
    t.height = v->codecpar->height;
    if (v->avg_frame_rate.num > 0 && v->avg_frame_rate.den > 0) t.frameRate = av_q2d(v->avg_frame_rate);
    Orientation o = orientationOf(*v);
    t.rotation = o.rotation;
    t.mirrored = o.mirrored;
    s.video = t;
  }
  if (s.file.audioStream()) {
    s.audio = AudioTrack{s.file.audioDecoder()->sample_rate, s.file.audioDecoder()->ch_layout.nb_channels};
    s.setUpAudio();
  }
  if (!s.video && !s.audio)
    throw Error("MovieReader", 2, "No video or audio to read in " + path.filename().string());
}

MovieReader::MovieReader(const std::filesystem::path& path) : MovieReader(path, Options{}) {}
MovieReader::~MovieReader() = default;
MovieReader::MovieReader(MovieReader&&) noexcept = default;
MovieReader& MovieReader::operator=(MovieReader&&) noexcept = default;

const std::optional<MovieReader::VideoTrack>& MovieReader::videoTrack() const { return state_->video; }
const std::optional<MovieReader::AudioTrack>& MovieReader::audioTrack() const { return state_->audio; }
MediaTime MovieReader::duration() const { return state_->file.duration(); }

std::optional<SampleBuffer> MovieReader::nextSample() {
  auto& s = *state_;
  while (s.ready.empty()) {
    bool more = s.file.decodeSome([&](AVStream& stream, AVFrame& frame) {
      if (&stream == s.file.videoStream()) s.onVideo(stream, frame);
      else s.onAudio(stream, &frame);
    });
    if (!more) {
      if (s.audio && !s.audioFlushed) {
        s.audioFlushed = true;
        s.onAudio(*s.file.audioStream(), nullptr);
        continue;
      }
      return std::nullopt;
    }
  }
  SampleBuffer next = std::move(s.ready.front());
  s.ready.pop_front();
  return next;
}

std::string MovieReader::readError() const {
  const int err = state_->file.readError();
  return err == 0 ? std::string() : errorText(err);
}

void MovieReader::seek(MediaTime time) {
  auto& s = *state_;
  s.file.seek(time);
  s.ready.clear();
  if (s.audio) s.setUpAudio();
}

}  // namespace platform
