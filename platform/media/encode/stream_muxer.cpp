#include "platform/media/encode/stream_muxer.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

namespace {

// One input stream being copied: its next packet waits here until it is the earliest.
struct Source {
  AVFormatContext* fmt = nullptr;
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  int64_t shift = 0;  // the start of its file's timeline, in its time base: taken off every packet
  PacketPtr next{av_packet_alloc()};
  bool ended = false;

  // Reads up to the next packet of this stream; false at the end.
  bool advance(const std::filesystem::path& path) {
    av_packet_unref(next.get());
    for (;;) {
      int err = av_read_frame(fmt, next.get());
      if (err == AVERROR_EOF) return !(ended = true);
      if (err < 0) throw Error(MediaFileCode::cannotRead, "cannot read " + path.string() + ": " + errorText(err));
      if (next->stream_index == in->index) return true;
      av_packet_unref(next.get());
    }
  }
  int64_t time() const { return next->dts != AV_NOPTS_VALUE ? next->dts : next->pts; }
};

// Copies a source track's parameters into a new track of `out`, keeping the source's sample
// description code when the container knows it for this codec.
AVStream* addTrack(AVFormatContext* out, const AVCodecParameters& in, AVRational timeBase) {
  AVStream* track = avformat_new_stream(out, nullptr);
  if (!track || avcodec_parameters_copy(track->codecpar, &in) < 0) return nullptr;
  unsigned int known = 0;
  if (!out->oformat->codec_tag || av_codec_get_id(out->oformat->codec_tag, in.codec_tag) != in.codec_id ||
      !av_codec_get_tag2(out->oformat->codec_tag, in.codec_id, &known))
    track->codecpar->codec_tag = 0;
  track->time_base = timeBase;
  return track;
}

struct ParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// One track for a trial: its codec parameters and time base.
struct Track {
  const AVCodecParameters* parameters = nullptr;
  AVRational timeBase{1, 90000};
};

// Whether a file of `format` takes these tracks as they are: its header is written into memory
// with FFmpeg's normal strictness (no experimental features), as the real file's will be.
bool holds(const char* format, const std::vector<Track>& tracks) {
  AVFormatContext* trial = nullptr;
  if (avformat_alloc_output_context2(&trial, nullptr, format, nullptr) < 0 || !trial) return false;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(trial, [](AVFormatContext* f) {
    if (f->pb) {
      uint8_t* bytes = nullptr;
      avio_close_dyn_buf(f->pb, &bytes);
      av_free(bytes);
      f->pb = nullptr;
    }
    avformat_free_context(f);
  });
  for (const Track& track : tracks)
    if (!addTrack(trial, *track.parameters, track.timeBase)) return false;
  if (avio_open_dyn_buf(&trial->pb) < 0) return false;
  return avformat_write_header(trial, nullptr) >= 0;
}

// A track's parameters in the codec that both movie files hold: H.264 video of the same size, or
// AAC stereo audio at 48 kHz.
ParametersPtr usualCodec(const AVCodecParameters& track) {
  ParametersPtr p(avcodec_parameters_alloc());
  if (!p) throw std::bad_alloc();
  p->codec_type = track.codec_type;
  if (track.codec_type == AVMEDIA_TYPE_VIDEO) {
    p->codec_id = AV_CODEC_ID_H264;
    p->width = track.width;
    p->height = track.height;
    p->format = AV_PIX_FMT_YUV420P;
  } else {
    p->codec_id = AV_CODEC_ID_AAC;
    p->sample_rate = 48000;
    av_channel_layout_default(&p->ch_layout, 2);
  }
  return p;
}

const char* formatName(MovieFileType type) { return type == MovieFileType::MPEG4 ? "mp4" : "mov"; }
const char* fileName(MovieFileType type) {
  return type == MovieFileType::MPEG4 ? "an MPEG-4 (.mp4) file" : "a QuickTime (.mov) file";
}

// Why a file of `type` cannot hold the video track with the audio track (null: none), and what
// the user can change so that it can: the other container when it holds both as they are, else
// the track to convert. Each piece of advice is tried the way the file itself would be written.
std::string refusal(MovieFileType type, const AVStream& video, const AVStream* audio) {
  const Track v{video.codecpar, video.time_base};
  const Track a = audio ? Track{audio->codecpar, audio->time_base} : Track{};
  auto name = [](const AVStream& s) {
    return std::string(avcodec_get_name(s.codecpar->codec_id)) +
           (s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? " video" : " audio");
  };
  const char* format = formatName(type);
  const bool videoFits = holds(format, {v});
  const bool audioFits = !audio || holds(format, {a});
  std::string text = std::string(fileName(type)) + " cannot hold ";
  if (!videoFits && !audioFits) text += name(video) + " or " + name(*audio);
  else if (!videoFits) text += name(video);
  else if (!audioFits) text += name(*audio);
  else text += name(video) + " with " + name(*audio);

  const MovieFileType other = type == MovieFileType::MPEG4 ? MovieFileType::QuickTime : MovieFileType::MPEG4;
  std::vector<Track> both{v};
  if (audio) both.push_back(a);
  if (holds(formatName(other), both)) return text + "; " + fileName(other) + " can";
  const ParametersPtr h264 = usualCodec(*video.codecpar);
  if (audio && videoFits && holds(format, {v, {usualCodec(*audio->codecpar).get()}}))
    return text + "; convert the audio to AAC first";
  std::vector<Track> converted{{h264.get()}};
  if (audio) converted.push_back(a);
  if (audioFits && holds(format, converted)) return text + "; convert the video to H.264 first";
  return text + "; convert the video to H.264 and the audio to AAC first";
}

}  // namespace

MuxResult muxStreams(const std::filesystem::path& videoFile, const std::filesystem::path& audioFile,
                     const std::filesystem::path& output, MovieFileType fileType) {
  setUpFFmpeg();
  InputPtr videoIn = openInput(videoFile, MediaFileCode::cannotRead);
  const int videoIndex = av_find_best_stream(videoIn.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex < 0) throw Error(MediaFileCode::noVideoTrack, "no video track");
  InputPtr audioIn = openInput(audioFile, MediaFileCode::cannotRead);
  const int audioIndex = av_find_best_stream(audioIn.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);

  AVFormatContext* out = nullptr;
  int err = avformat_alloc_output_context2(&out, nullptr, formatName(fileType), output.c_str());
  if (err < 0 || !out)
    throw Error(MediaFileCode::cannotWrite, "cannot set up " + output.string() + ": " + errorText(err));
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> outOwner(out, [](AVFormatContext* f) {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  });
  auto fail = [&](int code, const std::string& what) {
    return Error(MediaFileCode::cannotWrite, "cannot write " + output.string() + ": " + what + ": " + errorText(code));
  };

  auto addStream = [&](AVFormatContext* in, int index) {
    Source source;
    source.fmt = in;
    source.in = in->streams[index];
    source.out = addTrack(out, *source.in->codecpar, source.in->time_base);
    if (!source.out) throw Error(MediaFileCode::cannotWrite, "cannot add a track to " + output.string());
    // Each file's timeline is moved to start at zero, its tracks alike.
    source.shift = fromMediaTime(timelineStart(*in), source.in->time_base);
    for (unsigned i = 0; i < in->nb_streams; ++i)
      if (static_cast<int>(i) != index) in->streams[i]->discard = AVDISCARD_ALL;
    return source;
  };
  Source video = addStream(videoIn.get(), videoIndex);
  size_t matrixSize = 0;
  if (const uint8_t* matrix = av_stream_get_side_data(video.in, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
    uint8_t* copy = av_stream_new_side_data(video.out, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
    if (!copy) throw Error(MediaFileCode::cannotWrite, "cannot keep the display matrix in " + output.string());
    std::memcpy(copy, matrix, matrixSize);
  }
  std::optional<Source> audio;
  if (audioIndex >= 0) audio = addStream(audioIn.get(), audioIndex);

  // Where the video ends on the output's timeline: its track's start and duration, else the file's.
  int64_t videoEnd = AV_NOPTS_VALUE;  // in the video stream's time base
  AVRational videoBase = video.in->time_base;
  if (video.in->duration > 0 && video.in->duration != AV_NOPTS_VALUE) {
    const int64_t start = video.in->start_time != AV_NOPTS_VALUE ? video.in->start_time : video.shift;
    videoEnd = start - video.shift + video.in->duration;
  } else if (videoIn->duration > 0 && videoIn->duration != AV_NOPTS_VALUE) {
    const int64_t start = videoIn->start_time != AV_NOPTS_VALUE
                              ? av_rescale_q(videoIn->start_time, AV_TIME_BASE_Q, videoBase)
                              : video.shift;
    videoEnd = start - video.shift + av_rescale_q(videoIn->duration, AV_TIME_BASE_Q, videoBase);
  }

  // Say which track the container cannot carry, and what would fit, rather than leave it to the
  // header's bare error.
  std::vector<Track> tracks{{video.in->codecpar, video.in->time_base}};
  if (audio) tracks.push_back({audio->in->codecpar, audio->in->time_base});
  if (!holds(formatName(fileType), tracks))
    throw Error(MediaFileCode::cannotWrite, refusal(fileType, *video.in, audio ? audio->in : nullptr));
  if (int e = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE); e < 0) throw fail(e, "create");
  if (int e = avformat_write_header(out, nullptr); e < 0) throw fail(e, "start");

  auto write = [&](Source& s) {
    if (s.next->pts != AV_NOPTS_VALUE) s.next->pts -= s.shift;
    if (s.next->dts != AV_NOPTS_VALUE) s.next->dts -= s.shift;
    av_packet_rescale_ts(s.next.get(), s.in->time_base, s.out->time_base);
    s.next->stream_index = s.out->index;
    s.next->pos = -1;
    if (int e = av_interleaved_write_frame(out, s.next.get()); e < 0) throw fail(e, "packet");
  };
  // Audio stops where its packet would end after the video.
  auto audioFits = [&](const Source& s) {
    if (videoEnd == AV_NOPTS_VALUE) return true;
    const int64_t end = s.next->pts - s.shift + std::max<int64_t>(s.next->duration, 0);
    return av_compare_ts(end, s.in->time_base, videoEnd, videoBase) <= 0;
  };

  video.advance(videoFile);
  if (audio && audio->advance(audioFile) && !audioFits(*audio)) audio->ended = true;
  while (!video.ended || (audio && !audio->ended)) {
    const bool takeVideo =
        !video.ended && (!audio || audio->ended ||
                         av_compare_ts(video.time(), video.in->time_base, audio->time(), audio->in->time_base) <= 0);
    Source& s = takeVideo ? video : *audio;
    write(s);
    if (s.advance(&s == &video ? videoFile : audioFile) && &s != &video && !audioFits(s)) s.ended = true;
  }
  if (int e = av_write_trailer(out); e < 0) throw fail(e, "finish");
  if (int e = avio_closep(&out->pb); e < 0) throw fail(e, "close");
  return MuxResult{audio.has_value()};
}

}  // namespace platform
