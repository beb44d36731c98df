#include "platform/media/movie_reader.h"

#include <deque>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

namespace {
AVSampleFormat toAV(SampleFormat f) { return f == SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16; }
}  // namespace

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
  SwrPtr swr;
  bool audioFlushed = false;

  void setUpAudio() {
    swr.reset();
    AVCodecContext* dec = file.audioDecoder();
    AVChannelLayout out;
    av_channel_layout_default(&out, options.audioFormat.channels);
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &out, toAV(options.audioFormat.sampleFormat), options.audioFormat.sampleRate,
                            &dec->ch_layout, dec->sample_fmt, dec->sample_rate, 0, nullptr) >= 0 &&
        swr_init(s) >= 0) {
      swr.reset(s);
    } else {
      swr_free(&s);
    }
    av_channel_layout_uninit(&out);
    audioFlushed = false;
  }

  void onVideo(AVStream& stream, AVFrame& frame) {
    if (!pool || pool->width() != frame.width || pool->height() != frame.height)
      pool = std::make_unique<PixelBufferPool>(options.pixelFormat, frame.width, frame.height);
    PixelBufferRef pixels = pool->make();
    if (!sws.convert(planesOf(frame), planesOf(*pixels))) return;
    MediaTime pts = toMediaTime(frame.best_effort_timestamp, stream.time_base);
    MediaTime duration = frame.pkt_duration > 0 ? toMediaTime(frame.pkt_duration, stream.time_base) : MediaTime::invalid();
    ready.push_back(SampleBuffer::video(std::move(pixels), pts, duration));
  }

  // Converts `frame` (or, when null, what the resampler still holds) and queues it.
  void onAudio(AVStream& stream, const AVFrame* frame) {
    if (!swr) return;
    const int inRate = file.audioDecoder()->sample_rate;
    const int outRate = options.audioFormat.sampleRate;
    const int64_t scale = static_cast<int64_t>(inRate) * outRate;
    int64_t inPts = INT64_MIN;
    if (frame && frame->best_effort_timestamp != AV_NOPTS_VALUE)
      inPts = av_rescale_q(frame->best_effort_timestamp, stream.time_base, AVRational{1, static_cast<int>(scale)});
    const int64_t outPts = swr_next_pts(swr.get(), inPts);  // in 1/(inRate*outRate)
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(swr.get(), inSamples);
    if (capacity <= 0) return;
    auto payload = std::make_shared<AudioPayload>();
    payload->format = options.audioFormat;
    payload->bytes.resize(static_cast<size_t>(capacity) * options.audioFormat.bytesPerFrame());
    uint8_t* out[1] = {payload->bytes.data()};
    int n = swr_convert(swr.get(), out, capacity, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                        inSamples);
    if (n <= 0) return;
    payload->bytes.resize(static_cast<size_t>(n) * options.audioFormat.bytesPerFrame());
    MediaTime pts = MediaTime::fromNanoseconds(av_rescale(outPts, MediaTime::kNanoseconds, scale));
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

void MovieReader::seek(MediaTime time) {
  auto& s = *state_;
  s.file.seek(time);
  s.ready.clear();
  if (s.audio) s.setUpAudio();
}

}  // namespace platform
