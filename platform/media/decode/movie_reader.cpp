#include "platform/media/decode/movie_reader.h"

#include <cstring>
#include <deque>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

namespace {

// Copies `src` into `dst` turned `rotation` degrees clockwise (0, 90, 180, 270), mirrored
// horizontally first when `mirrored`. `dst` has the turned size and the same format.
void turn(const PixelBuffer& src, PixelBuffer& dst, int rotation, bool mirrored) {
  const bool nv12 = src.format() == PixelFormat::NV12;
  for (int p = 0; p < src.planes(); ++p) {
    const int bytes = src.format() == PixelFormat::BGRA ? 4 : (nv12 && p == 1) ? 2 : 1;
    const int chroma = p > 0 ? 2 : 1;
    const int sw = (src.width() + chroma - 1) / chroma, sh = (src.height() + chroma - 1) / chroma;
    const int dw = (dst.width() + chroma - 1) / chroma, dh = (dst.height() + chroma - 1) / chroma;
    const uint8_t* in = src.data(p);
    const size_t inStride = static_cast<size_t>(src.stride(p));
    for (int y = 0; y < dh; ++y) {
      uint8_t* out = dst.data(p) + static_cast<size_t>(y) * static_cast<size_t>(dst.stride(p));
      for (int x = 0; x < dw; ++x, out += bytes) {
        int sx, sy;  // the source pixel shown at (x, y)
        switch (rotation) {
          case 90: sx = y, sy = sh - 1 - x; break;
          case 180: sx = sw - 1 - x, sy = sh - 1 - y; break;
          case 270: sx = sw - 1 - y, sy = x; break;
          default: sx = x, sy = y; break;
        }
        if (mirrored) sx = sw - 1 - sx;
        std::memcpy(out, in + static_cast<size_t>(sy) * inStride + static_cast<size_t>(sx) * bytes, bytes);
      }
    }
  }
}

}  // namespace

struct MovieReader::State {
  State(const std::filesystem::path& path, const Options& o)
      : options(o), file(path, o.video, o.audio, MovieReaderCode::cannotRead) {}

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
      turn(*scaled, *pixels, video->rotation, video->mirrored);
    } else if (!sws.convert(planesOf(frame), planesOf(*pixels), SwsConverter::kLive)) {
      return;
    }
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
