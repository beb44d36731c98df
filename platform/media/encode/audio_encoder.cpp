#include "platform/media/encode/encoders.h"

#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace platform::ffmpeg {

namespace {

// A buffer that starts later than the samples written so far by more than this is preceded by
// silence up to its own time, however long the gap (a lost or late buffer); one that starts
// earlier by more than the overlap limit loses its overlapping start. Smaller differences are the
// capture's timing jitter and are left alone, so the track never drifts from its timestamps by
// more than these.
constexpr double kGapToFillSeconds = 0.005;
constexpr double kOverlapToCutSeconds = 0.02;

// AAC from interleaved float or 16-bit samples of any rate and channel count. Sample times come
// from a counter anchored once, at the first buffer, to that buffer's movie time.
class AacEncoder final : public Encoder {
 public:
  static std::unique_ptr<Encoder> open(const AudioSettings& s, std::string* why) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
      *why = "no AAC encoder";
      return nullptr;
    }
    auto e = std::unique_ptr<AacEncoder>(new AacEncoder());
    CodecPtr ctx(avcodec_alloc_context3(codec));
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = s.sampleRate;
    av_channel_layout_default(&ctx->ch_layout, s.channelLayout == AudioChannelLayoutTag::Mono ? 1 : 2);
    if (ctx->ch_layout.nb_channels != s.channels) av_channel_layout_default(&ctx->ch_layout, s.channels);
    ctx->bit_rate = s.bitRate;
    ctx->time_base = AVRational{1, s.sampleRate};
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int err = avcodec_open2(ctx.get(), codec, nullptr);
    if (err < 0) {
      *why = "aac: " + errorText(err);
      return nullptr;
    }
    e->fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, ctx->ch_layout.nb_channels, ctx->frame_size * 4);
    e->codec_ = std::move(ctx);
    return e;
  }

  ~AacEncoder() override {
    if (fifo_) av_audio_fifo_free(fifo_);
  }

  const AVCodecContext& context() const override { return *codec_; }
  std::string name() const override { return codec_->codec->name; }

  bool encode(const SampleBuffer& sample, MediaTime movieTime, const PacketSink& sink) override {
    const AudioPayload* payload = sample.audioPayload().get();
    if (!payload || payload->frameCount() == 0 || !resamplerFor(payload->format)) return false;
    const int rate = codec_->sample_rate;
    const int64_t at = av_rescale(movieTime.nanoseconds(), rate, MediaTime::kNanoseconds);
    if (anchor_ == AV_NOPTS_VALUE) anchor_ = at;

    const int inCount = static_cast<int>(payload->frameCount());
    const int capacity = swr_get_out_samples(swr_.get(), inCount);
    FramePtr converted(av_frame_alloc());
    converted->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&converted->ch_layout, &codec_->ch_layout);
    converted->nb_samples = capacity;
    if (capacity <= 0 || av_frame_get_buffer(converted.get(), 0) < 0) return false;
    const uint8_t* in[1] = {payload->bytes.data()};
    int n = swr_convert(swr_.get(), converted->extended_data, capacity, in, inCount);
    if (n <= 0) return false;

    const int64_t offset = at - (anchor_ + queued_);  // > 0: a gap before this buffer; < 0: an overlap
    int skip = 0;
    if (offset > static_cast<int64_t>(kGapToFillSeconds * rate)) {
      pushSilence(offset, sink);
    } else if (-offset > static_cast<int64_t>(kOverlapToCutSeconds * rate)) {
      if (-offset >= n) return false;  // wholly before the samples already written
      skip = static_cast<int>(-offset);
    }
    std::vector<void*> planes(static_cast<size_t>(codec_->ch_layout.nb_channels));
    for (size_t c = 0; c < planes.size(); ++c)
      planes[c] = converted->extended_data[c] + static_cast<size_t>(skip) * sizeof(float);
    av_audio_fifo_write(fifo_, planes.data(), n - skip);
    queued_ += n - skip;
    drain(sink, false);
    return true;
  }

  void flush(const PacketSink& sink) override {
    drain(sink, true);
    sendAndReceive(*codec_, nullptr, sink);
  }

 private:
  AacEncoder() = default;

  bool resamplerFor(const AudioFormat& f) {
    if (swr_ && f == inFormat_) return true;
    AVChannelLayout in;
    av_channel_layout_default(&in, f.channels);
    SwrContext* s = nullptr;
    bool ok = swr_alloc_set_opts2(&s, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP, codec_->sample_rate, &in,
                                  f.sampleFormat == SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                                  f.sampleRate, 0, nullptr) >= 0 &&
              swr_init(s) >= 0;
    av_channel_layout_uninit(&in);
    if (!ok) {
      swr_free(&s);
      return false;
    }
    swr_.reset(s);
    inFormat_ = f;
    return true;
  }

  // Silence of any length, a second at a time, encoded as it goes.
  void pushSilence(int64_t count, const PacketSink& sink) {
    while (count > 0) {
      FramePtr silence(av_frame_alloc());
      silence->format = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_copy(&silence->ch_layout, &codec_->ch_layout);
      silence->nb_samples = static_cast<int>(std::min<int64_t>(count, codec_->sample_rate));
      if (av_frame_get_buffer(silence.get(), 0) < 0) return;
      av_samples_set_silence(silence->extended_data, 0, silence->nb_samples, silence->ch_layout.nb_channels,
                             AV_SAMPLE_FMT_FLTP);
      av_audio_fifo_write(fifo_, reinterpret_cast<void**>(silence->extended_data), silence->nb_samples);
      queued_ += silence->nb_samples;
      count -= silence->nb_samples;
      drain(sink, false);
    }
  }

  // Encodes whole codec frames from the FIFO; `all` also sends the last, shorter one.
  void drain(const PacketSink& sink, bool all) {
    const int size = codec_->frame_size;
    while (av_audio_fifo_size(fifo_) >= size || (all && av_audio_fifo_size(fifo_) > 0)) {
      FramePtr frame(av_frame_alloc());
      frame->format = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
      frame->sample_rate = codec_->sample_rate;
      frame->nb_samples = std::min(size, av_audio_fifo_size(fifo_));
      if (av_frame_get_buffer(frame.get(), 0) < 0) return;
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), frame->nb_samples);
      frame->pts = anchor_ + encoded_;
      encoded_ += frame->nb_samples;
      sendAndReceive(*codec_, frame.get(), sink);
    }
  }

  CodecPtr codec_;
  SwrPtr swr_;
  AudioFormat inFormat_;
  AVAudioFifo* fifo_ = nullptr;
  int64_t anchor_ = AV_NOPTS_VALUE;  // movie time of the first sample, in samples
  int64_t queued_ = 0;               // samples put into the FIFO since the anchor
  int64_t encoded_ = 0;              // samples sent to the codec since the anchor
};

}  // namespace

std::unique_ptr<Encoder> makeAudioEncoder(const AudioSettings& settings, std::string* why) {
  return AacEncoder::open(settings, why);
}

}  // namespace platform::ffmpeg
