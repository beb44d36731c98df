#include <cmath>
#include <mutex>

#include "platform/media/encode/encoders.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace platform::ffmpeg {

bool sendAndReceive(AVCodecContext& codec, const AVFrame* frame, const PacketSink& sink) {
  if (avcodec_send_frame(&codec, frame) < 0) return false;
  PacketPtr packet(av_packet_alloc());
  while (avcodec_receive_packet(&codec, packet.get()) == 0) {
    sink(*packet);
    av_packet_unref(packet.get());
  }
  return true;
}

namespace {

constexpr AVRational kVideoTimeBase{1, 90000};

// Constant-rate factor (x264/x265) or QP (VAAPI) for a quality from 0 to 1: 0.88 gives 20.
double qualityToCrf(double quality) { return 51.0 - 35.0 * std::clamp(quality, 0.0, 1.0); }

AVColorPrimaries toAVPrimaries(ColorStandard c) {
  return c == ColorStandard::ITU_R_709_2 ? AVCOL_PRI_BT709 : AVCOL_PRI_UNSPECIFIED;
}
AVColorTransferCharacteristic toAVTransfer(ColorStandard c) {
  return c == ColorStandard::ITU_R_709_2 ? AVCOL_TRC_BT709 : AVCOL_TRC_UNSPECIFIED;
}
AVColorSpace toAVMatrix(ColorStandard c) {
  return c == ColorStandard::ITU_R_709_2 ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
}

class VideoEncoder final : public Encoder {
 public:
  // `device` is a VAAPI device for the hardware encoders, null for the software ones.
  static std::unique_ptr<Encoder> open(const VideoSettings& s, const char* codecName, AVBufferRef* device,
                                       std::string* why) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec) {
      *why = std::string("no encoder ") + codecName;
      return nullptr;
    }
    auto e = std::unique_ptr<VideoEncoder>(new VideoEncoder(s));
    e->name_ = codecName;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->time_base = kVideoTimeBase;
    double fps = s.compression.expectedSourceFrameRate > 0 ? s.compression.expectedSourceFrameRate : 30;
    ctx->framerate = av_d2q(fps, 100000);
    ctx->gop_size = s.compression.maxKeyFrameInterval > 0 ? s.compression.maxKeyFrameInterval : 250;
    ctx->max_b_frames = s.compression.allowFrameReordering ? 2 : 0;
    ctx->color_primaries = toAVPrimaries(s.color.primaries);
    ctx->color_trc = toAVTransfer(s.color.transferFunction);
    ctx->colorspace = toAVMatrix(s.color.yCbCrMatrix);
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = s.encoderThreads > 0 ? s.encoderThreads : 2;
    if (s.compression.averageBitRate) ctx->bit_rate = *s.compression.averageBitRate;

    AVDictionary* opts = nullptr;
    const bool h264 = s.codec == VideoCodec::H264;
    if (device) {
      AVBufferRef* frames = av_hwframe_ctx_alloc(device);
      auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
      fc->format = AV_PIX_FMT_VAAPI;
      fc->sw_format = AV_PIX_FMT_NV12;
      fc->width = s.width;
      fc->height = s.height;
      fc->initial_pool_size = 8;
      if (av_hwframe_ctx_init(frames) < 0) {
        av_buffer_unref(&frames);
        *why = std::string(codecName) + ": no frames context";
        return nullptr;
      }
      ctx->hw_frames_ctx = frames;  // the context owns the reference now
      ctx->pix_fmt = AV_PIX_FMT_VAAPI;
      e->swFormat_ = AV_PIX_FMT_NV12;
      if (s.compression.quality) {
        av_dict_set(&opts, "rc_mode", "CQP", 0);
        ctx->global_quality = static_cast<int>(std::lround(qualityToCrf(*s.compression.quality)));
      }
      if (h264 && s.compression.profileLevel) ctx->profile = FF_PROFILE_H264_HIGH;
    } else {
      ctx->pix_fmt = AV_PIX_FMT_YUV420P;
      e->swFormat_ = AV_PIX_FMT_YUV420P;
      av_dict_set(&opts, "preset", h264 ? "veryfast" : "ultrafast", 0);
      av_dict_set(&opts, "tune", "zerolatency", 0);
      av_dict_set(&opts, "forced-idr", "1", 0);
      if (s.compression.quality)
        av_dict_set(&opts, "crf", std::to_string(qualityToCrf(*s.compression.quality)).c_str(), 0);
      if (h264 && s.compression.profileLevel) av_dict_set(&opts, "profile", "high", 0);
      if (!h264) av_dict_set(&opts, "x265-params", "log-level=none", 0);
    }
    int err = avcodec_open2(ctx.get(), codec, &opts);
    av_dict_free(&opts);
    if (err < 0) {
      *why = std::string(codecName) + ": " + errorText(err);
      return nullptr;
    }
    e->codec_ = std::move(ctx);
    return e;
  }

  const AVCodecContext& context() const override { return *codec_; }
  std::string name() const override { return name_; }

  bool encode(const SampleBuffer& sample, MediaTime movieTime, const PacketSink& sink) override {
    const PixelBuffer* pixels = sample.imageBuffer().get();
    if (!pixels) return false;
    int64_t pts = fromMediaTime(movieTime, kVideoTimeBase);
    if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) pts = lastPts_ + 1;  // two frames within one tick
    FramePtr frame(av_frame_alloc());
    frame->format = swFormat_;
    frame->width = settings_.width;
    frame->height = settings_.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    Planes dst = planesOf(*frame);
    dst.colorspace = SWS_CS_ITU709;
    if (!sws_.convert(planesOf(*pixels), dst, SwsConverter::kLive)) return false;
    frame->color_primaries = codec_->color_primaries;
    frame->color_trc = codec_->color_trc;
    frame->colorspace = codec_->colorspace;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->pts = pts;
    // A keyframe at least every maxKeyFrameIntervalDuration, also when frames come slowly.
    const double limit = settings_.compression.maxKeyFrameIntervalDuration;
    if (lastKeyPts_ == AV_NOPTS_VALUE ||
        (limit > 0 && static_cast<double>(pts - lastKeyPts_) >= limit * kVideoTimeBase.den - 1)) {
      frame->pict_type = AV_PICTURE_TYPE_I;
      lastKeyPts_ = pts;
    }
    lastPts_ = pts;
    if (codec_->hw_frames_ctx) {
      FramePtr hw(av_frame_alloc());
      if (av_hwframe_get_buffer(codec_->hw_frames_ctx, hw.get(), 0) < 0 ||
          av_hwframe_transfer_data(hw.get(), frame.get(), 0) < 0 || av_frame_copy_props(hw.get(), frame.get()) < 0)
        return false;
      frame = std::move(hw);
    }
    return sendAndReceive(*codec_, frame.get(), [&](AVPacket& p) {
      if (p.flags & AV_PKT_FLAG_KEY) lastKeyPts_ = std::max(lastKeyPts_, p.pts);
      sink(p);
    });
  }

  void flush(const PacketSink& sink) override { sendAndReceive(*codec_, nullptr, sink); }

 private:
  explicit VideoEncoder(const VideoSettings& s) : settings_(s) {}
  VideoSettings settings_;
  std::string name_;
  CodecPtr codec_;
  AVPixelFormat swFormat_ = AV_PIX_FMT_YUV420P;
  SwsConverter sws_;
  int64_t lastPts_ = AV_NOPTS_VALUE;
  int64_t lastKeyPts_ = AV_NOPTS_VALUE;
};

// The VAAPI device, opened once per process; null when there is none.
AVBufferRef* vaapiDevice() {
  static AVBufferRef* device = [] {
    AVBufferRef* d = nullptr;
    if (av_hwdevice_ctx_create(&d, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
      return static_cast<AVBufferRef*>(nullptr);
    return d;
  }();
  return device;
}

}  // namespace

std::unique_ptr<Encoder> makeVideoEncoder(const VideoSettings& settings, std::string* why) {
  if (settings.width <= 0 || settings.height <= 0) {
    *why = "video size must be positive";
    return nullptr;
  }
  const bool h264 = settings.codec == VideoCodec::H264;
  if (AVBufferRef* device = vaapiDevice()) {
    std::string ignored;
    if (auto e = VideoEncoder::open(settings, h264 ? "h264_vaapi" : "hevc_vaapi", device, &ignored)) return e;
  }
  return VideoEncoder::open(settings, h264 ? "libx264" : "libx265", nullptr, why);
}

}  // namespace platform::ffmpeg
