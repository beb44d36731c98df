#include "platform/media/decode/movie_reader.h"

#include <deque>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"
#include "platform/media/image/scaler.h"

namespace platform {

using namespace ffmpeg;

struct MovieReader::State {
  State(const std::filesystem::path& path, const Options& o)
      : options(o), file(path, o.video, o.audio, MovieReaderCode::cannotRead, o.decoderThreads) {}

  Options options;
  DecodingFile file;
  std::optional<VideoTrack> video;
  std::optional<AudioTrack> audio;
  std::deque<SampleBuffer> ready;
  SwsConverter sws;
  std::unique_ptr<PixelBufferPool> pool;
  std::unique_ptr<PixelBufferPool> uprightPool;  // turned frames, when they need turning
  PixelBufferRef scaled;                         // the scaled frame before it is turned
  std::optional<AudioResampler> swr;
  bool audioFlushed = false;

  void setUpAudio() {
    swr.reset();
    swr.emplace(*file.audioDecoder(), options.audioFormat, MovieReaderCode::cannotConvert);
    audioFlushed = false;
  }

  void onVideo(AVStream& stream, AVFrame& frame) {
    const int width = options.width > 0 ? options.width : frame.width;
    const int height = options.height > 0 ? options.height : frame.height;
    const bool turning = options.upright && video && (video->rotation != 0 || video->mirrored);
    // A picture already as asked for, in the matrix buffers are taken to be in (BT.709), is shared.
    if (!turning && width == frame.width && height == frame.height && frame.format == toAV(options.pixelFormat) &&
        planesOf(frame).colorspace == Planes{}.colorspace) {
      queueVideo(stream, frame, sharedPicture(frame, options.pixelFormat));
      return;
    }
    if (!turning && (!pool || pool->width() != width || pool->height() != height))
      pool = std::make_unique<PixelBufferPool>(options.pixelFormat, width, height);
    PixelBufferRef pixels = turning ? nullptr : pool->make();
    if (turning) {
      if (!scaled || scaled->width() != width || scaled->height() != height)
        scaled = PixelBuffer::make(options.pixelFormat, width, height);
      if (!sws.convert(planesOf(frame), planesOf(*scaled), SwsConverter::kLive)) return;
      const bool quarter = video->rotation % 180 != 0;
      const int w = quarter ? height : width, h = quarter ? width : height;
      if (!uprightPool || uprightPool->width() != w || uprightPool->height() != h)
        uprightPool = std::make_unique<PixelBufferPool>(options.pixelFormat, w, h);
      pixels = uprightPool->make();
      turnPicture(*scaled, *pixels, video->rotation, video->mirrored);
    } else if (!sws.convert(planesOf(frame), planesOf(*pixels), SwsConverter::kLive)) {
      return;
    }
    queueVideo(stream, frame, std::move(pixels));
  }

  void queueVideo(const AVStream& stream, const AVFrame& frame, PixelBufferRef pixels) {
    MediaTime pts = toMediaTime(frame.best_effort_timestamp, stream.time_base);
    MediaTime duration =
        frame.pkt_duration > 0 ? toMediaTime(frame.pkt_duration, stream.time_base) : MediaTime::invalid();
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
  if (options.upright && options.pixelFormat == PixelFormat::YUYV)
    throw Error(MovieReaderCode::cannotConvert, "YUYV frames cannot be turned upright");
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
    throw Error(MovieReaderCode::nothingToRead, "No video or audio to read in " + path.filename().string());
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
  if (std::string cut = state_->file.cutShort(); !cut.empty()) return cut;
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
