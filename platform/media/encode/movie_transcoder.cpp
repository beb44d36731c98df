#include "platform/media/encode/movie_transcoder.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

std::string uprightFilter(const AffineTransform& t) {
  double a = t.a, b = t.b;
  const bool mirrored = t.a * t.d - t.b * t.c < 0;
  // A mirrored transform is a horizontal flip followed by a rotation.
  if (mirrored) a = -a, b = -b;
  const double degrees = std::atan2(b, a) * 180 / std::numbers::pi;
  const double quarters = degrees / 90;
  const long q = std::lround(quarters);
  if (std::fabs(quarters - static_cast<double>(q)) < 1.0 / 900) {  // within 0.1°
    switch (((q % 4) + 4) % 4) {
      case 0: return mirrored ? "hflip" : "";
      case 1: return mirrored ? "transpose=clock_flip" : "transpose=clock";
      case 2: return mirrored ? "vflip" : "hflip,vflip";
      default: return mirrored ? "transpose=cclock_flip" : "transpose=cclock";
    }
  }
  char rotate[160];
  const double radians = degrees * std::numbers::pi / 180;
  std::snprintf(rotate, sizeof rotate, "rotate=a=%.9f:ow=rotw(%.9f):oh=roth(%.9f)", radians, radians, radians);
  return (mirrored ? std::string("hflip,") : std::string()) + rotate;
}

namespace {

struct GraphDeleter {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

// The colour steps to BT.709 8-bit 4:2:0, limited range. HDR goes through linear light and a
// tone curve; wide gamut through zimg; anything else through swscale, which leaves a BT.709
// 8-bit picture as it is.
std::string colourFilter(const VideoTrackInfo& info) {
  if (info.transfer != TransferFunction::Other)
    return "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
           "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
  if (info.bt2020Primaries) return "zscale=p=bt709:t=bt709:m=bt709:r=tv,format=yuv420p";
  return "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
}

// Gives untagged frames the tags players assume, so that the colour steps know where they start.
void assumeColourTags(AVFrame& frame, const VideoTrackInfo& info) {
  const bool wide = info.bt2020Primaries || info.transfer != TransferFunction::Other;
  if (frame.color_primaries == AVCOL_PRI_UNSPECIFIED) frame.color_primaries = wide ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
  if (frame.colorspace == AVCOL_SPC_UNSPECIFIED)
    frame.colorspace = wide ? AVCOL_SPC_BT2020_NCL : frame.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  if (frame.color_trc == AVCOL_TRC_UNSPECIFIED) {
    frame.color_trc = info.transfer == TransferFunction::HLG  ? AVCOL_TRC_ARIB_STD_B67
                      : info.transfer == TransferFunction::PQ ? AVCOL_TRC_SMPTE2084
                                                              : AVCOL_TRC_BT709;
  }
  if (frame.color_range == AVCOL_RANGE_UNSPECIFIED) frame.color_range = AVCOL_RANGE_MPEG;
}

// The decoded picture → upright, even-sized, BT.709 yuv420p frames at a constant rate.
class PictureFilter {
 public:
  PictureFilter(const AVFrame& first, AVRational timeBase, const VideoTrackInfo& info, int frameRate, int threads) {
    const double inputRate = info.nominalFrameRate > 0 ? info.nominalFrameRate : frameRate;
    frameDuration_ = std::max<int64_t>(1, std::llround(1.0 / inputRate / av_q2d(timeBase)));
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) throw Error(MediaFileCode::cannotConvert, "cannot set up the picture conversion");
    graph_->nb_threads = threads;
    const AVRational sar = first.sample_aspect_ratio.num > 0 ? first.sample_aspect_ratio : AVRational{1, 1};
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", first.width,
                  first.height, first.format, timeBase.num, timeBase.den, sar.num, sar.den);
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_.get()));
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       graph_.get()));
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    check(av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN));

    // Frames are dropped or repeated first, so that the costly steps run once per output frame.
    std::string steps = "fps=fps=" + std::to_string(frameRate) + ":start_time=0";
    if (std::string upright = uprightFilter(info.transform); !upright.empty()) steps += "," + upright;
    steps += ",crop=w=iw-mod(iw\\,2):h=ih-mod(ih\\,2):x=0:y=0," + colourFilter(info);

    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    int err = avfilter_graph_parse_ptr(graph_.get(), steps.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(err);
    check(avfilter_graph_config(graph_.get(), nullptr));
    outputTimeBase_ = av_buffersink_get_time_base(sink_);
  }

  // Feeds one decoded frame (null at the end) and hands every frame that comes out to `onFrame`.
  void push(AVFrame* frame, const std::function<void(FramePtr, MediaTime)>& onFrame) {
    if (frame) {
      const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : frameDuration_;
      end_ = std::max(end_, frame->pts + duration);
      check(av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF));
    } else {
      // The end lies after the last frame's duration, so that the rate conversion keeps it.
      check(av_buffersrc_close(source_, end_, AV_BUFFERSRC_FLAG_PUSH));
    }
    for (;;) {
      FramePtr out(av_frame_alloc());
      int err = av_buffersink_get_frame(sink_, out.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      check(err);
      MediaTime at = toMediaTime(out->pts, outputTimeBase_);
      onFrame(std::move(out), at);
    }
  }

 private:
  static void check(int err) {
    if (err < 0) throw Error(MediaFileCode::cannotConvert, "cannot convert the picture: " + errorText(err));
  }

  int64_t frameDuration_ = 0;  // of the input, in its time base, for frames that do not say
  int64_t end_ = INT64_MIN;
  std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVRational outputTimeBase_{1, 1};
};

// A filtered yuv420p frame as a PixelBuffer that keeps the frame alive.
PixelBufferRef wrapFrame(FramePtr frame) {
  std::vector<PixelBuffer::Plane> planes;
  for (int i = 0; i < 3; ++i)
    planes.push_back({frame->data[i], frame->linesize[i], i == 0 ? frame->height : (frame->height + 1) / 2});
  const int width = frame->width, height = frame->height;
  std::shared_ptr<AVFrame> owner(frame.release(), [](AVFrame* f) { av_frame_free(&f); });
  return PixelBuffer::wrap(PixelFormat::I420, width, height, std::move(planes), std::move(owner));
}

}  // namespace

TranscodeResult transcodeMovie(const std::filesystem::path& input, const std::filesystem::path& output,
                               const TranscodeOptions& options) {
  const VideoTrackInfo info = readVideoTrack(input);
  DecodingFile file(input, true, true, MediaFileCode::cannotRead);
  if (!file.videoDecoder()) throw Error(MediaFileCode::cannotRead, "cannot decode the video of " + input.string());
  const int threads = options.encoderThreads > 0 ? options.encoderThreads
                                                 : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int frameRate = std::max(1, options.frameRate);
  const double durationSeconds = info.duration.isNumeric() ? info.duration.seconds() : 0;
  // The movie starts where the input's first track does, every track moved back alike.
  const MediaTime start = timelineStart(*file.format());

  std::unique_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> videoInput, audioInput;
  std::unique_ptr<PictureFilter> filter;
  std::vector<SampleBuffer> earlyAudio;  // audio decoded before the first picture fixed the size
  std::unique_ptr<AudioResampler> resampler;
  try {
    if (file.audioDecoder())
      resampler = std::make_unique<AudioResampler>(
          *file.audioDecoder(), AudioFormat{options.audio.sampleRate, options.audio.channels, SampleFormat::Float32},
          MediaFileCode::cannotConvert, /*neverClip=*/true);
  } catch (const Error&) {
    // Sound that cannot be converted is left out: the movie is written with its picture alone.
  }
  TranscodeResult result;

  auto appendAudio = [&](const SampleBuffer& sample) {
    if (audioInput) audioInput->append(sample);  // refused only before movie time 0
  };
  auto requireWriting = [&] {
    if (writer && writer->status() == AssetWriter::Status::Failed)
      throw Error(AssetWriterCode::cannotWrite, "cannot write " + output.string() + ": " + writer->error());
  };
  auto onFiltered = [&](FramePtr frame, MediaTime at) {
    if (!writer) {
      result.width = frame->width;
      result.height = frame->height;
      writer = makeMovieWriter(output, {options.fileType, false});
      VideoSettings video;
      video.codec = VideoCodec::H264;
      video.width = result.width;
      video.height = result.height;
      video.compression = options.compression;
      video.compression.expectedSourceFrameRate = frameRate;
      video.color = {ColorStandard::ITU_R_709_2, ColorStandard::ITU_R_709_2, ColorStandard::ITU_R_709_2};
      video.encoderThreads = threads;
      videoInput = writer->addVideoInput(video);
      if (!videoInput)
        throw Error(AssetWriterCode::cannotSetUp,
                    "no H.264 encoder for " + std::to_string(result.width) + "x" + std::to_string(result.height));
      videoInput->setExpectsMediaDataInRealTime(false);
      if (resampler) {
        audioInput = writer->addAudioInput(options.audio);
        if (audioInput) audioInput->setExpectsMediaDataInRealTime(false);
      }
      if (!writer->startWriting())
        throw Error(AssetWriterCode::cannotWrite, "cannot write " + output.string() + ": " + writer->error());
      writer->startSession(MediaTime::zero());
      for (const SampleBuffer& sample : earlyAudio) appendAudio(sample);
      earlyAudio.clear();
    }
    const double seconds = at.seconds();
    if (!videoInput->append(SampleBuffer::video(wrapFrame(std::move(frame)), at))) requireWriting();
    ++result.frames;
    if (options.onProgress) options.onProgress(durationSeconds > 0 ? std::min(seconds / durationSeconds, 1.0) : 1.0);
  };

  while (file.decodeSome([&](AVStream& stream, AVFrame& frame) {
    if (&stream == file.videoStream()) {
      if (frame.best_effort_timestamp == AV_NOPTS_VALUE) return;
      frame.pts = frame.best_effort_timestamp - fromMediaTime(start, stream.time_base);
      assumeColourTags(frame, info);
      if (!filter) filter = std::make_unique<PictureFilter>(frame, stream.time_base, info, frameRate, threads);
      filter->push(&frame, onFiltered);
    } else if (resampler) {
      auto payload = std::make_shared<AudioPayload>();
      payload->format = resampler->format();
      const MediaTime at = resampler->convert(stream, &frame, payload->bytes);
      if (!at.isNumeric() || payload->bytes.empty()) return;
      SampleBuffer sample = SampleBuffer::audio(std::move(payload), at - start);
      if (writer) appendAudio(sample);
      else earlyAudio.push_back(std::move(sample));
    }
  })) {
  }
  if (std::string cut = file.cutShort(); !cut.empty()) throw Error(MediaFileCode::cannotRead, cut);
  if (file.readError() != 0)
    throw Error(MediaFileCode::cannotRead, "cannot read " + input.string() + ": " + errorText(file.readError()));
  if (filter) filter->push(nullptr, onFiltered);
  if (!writer || result.frames == 0)
    throw Error(MediaFileCode::cannotRead, "no picture of " + input.string() + " could be decoded");
  videoInput->markAsFinished();
  if (audioInput) audioInput->markAsFinished();
  writer->finishWriting();
  if (writer->status() != AssetWriter::Status::Completed)
    throw Error(AssetWriterCode::cannotWrite, "cannot write " + output.string() + ": " + writer->error());
  result.audio = static_cast<bool>(audioInput);
  return result;
}

}  // namespace platform
