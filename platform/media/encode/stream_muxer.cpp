#include "platform/media/encode/stream_muxer.h"

#include <cstring>
#include <optional>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

namespace {

struct InputDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

InputPtr openInput(const std::filesystem::path& path) {
  AVFormatContext* fmt = nullptr;
  int err = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (err < 0) throw Error(MediaFileCode::cannotRead, "cannot open " + path.string() + ": " + errorText(err));
  InputPtr input(fmt);
  err = avformat_find_stream_info(fmt, nullptr);
  if (err < 0) throw Error(MediaFileCode::cannotRead, "cannot read " + path.string() + ": " + errorText(err));
  return input;
}

// One input stream being copied: its next packet waits here until it is the earliest.
struct Source {
  AVFormatContext* fmt = nullptr;
  AVStream* in = nullptr;
  AVStream* out = nullptr;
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

}  // namespace

MuxResult muxStreams(const std::filesystem::path& videoFile, const std::filesystem::path& audioFile,
                     const std::filesystem::path& output, MovieFileType fileType) {
  silenceFFmpegLogs();
  InputPtr videoIn = openInput(videoFile);
  const int videoIndex = av_find_best_stream(videoIn.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex < 0) throw Error(MediaFileCode::noVideoTrack, "no video track");
  InputPtr audioIn = openInput(audioFile);
  const int audioIndex = av_find_best_stream(audioIn.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);

  AVFormatContext* out = nullptr;
  const char* format = fileType == MovieFileType::MPEG4 ? "mp4" : "mov";
  int err = avformat_alloc_output_context2(&out, nullptr, format, output.c_str());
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
    source.out = avformat_new_stream(out, nullptr);
    if (!source.out) throw Error(MediaFileCode::cannotWrite, "cannot add a track to " + output.string());
    if (int e = avcodec_parameters_copy(source.out->codecpar, source.in->codecpar); e < 0) throw fail(e, "track");
    // Keep the source's sample description code when the container knows it for this codec.
    const uint32_t tag = source.in->codecpar->codec_tag;
    unsigned int known = 0;
    if (!out->oformat->codec_tag || av_codec_get_id(out->oformat->codec_tag, tag) != source.in->codecpar->codec_id ||
        !av_codec_get_tag2(out->oformat->codec_tag, source.in->codecpar->codec_id, &known))
      source.out->codecpar->codec_tag = 0;
    source.out->time_base = source.in->time_base;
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

  // The video's length: its track's duration, else the file's.
  int64_t videoEnd = AV_NOPTS_VALUE;  // in the video stream's time base, from its start
  AVRational videoBase = video.in->time_base;
  if (video.in->duration > 0 && video.in->duration != AV_NOPTS_VALUE) videoEnd = video.in->duration;
  else if (videoIn->duration > 0 && videoIn->duration != AV_NOPTS_VALUE)
    videoEnd = av_rescale_q(videoIn->duration, AV_TIME_BASE_Q, videoBase);

  // Say which track the container cannot carry rather than leave it to the header's bare EINVAL.
  for (const Source* s : {&video, audio ? &*audio : nullptr}) {
    if (!s) continue;
    const AVCodecID id = s->in->codecpar->codec_id;
    if (avformat_query_codec(out->oformat, id, FF_COMPLIANCE_NORMAL) != 0) continue;
    const char* kind = s == &video ? "video" : "audio";
    std::string text = std::string(fileType == MovieFileType::MPEG4 ? "an MPEG-4 (.mp4)" : "a QuickTime (.mov)") +
                       " file cannot hold " + avcodec_get_name(id) + " " + kind;
    const AVOutputFormat* other = av_guess_format(fileType == MovieFileType::MPEG4 ? "mov" : "mp4", nullptr, nullptr);
    if (other && avformat_query_codec(other, id, FF_COMPLIANCE_NORMAL) == 1)
      text += fileType == MovieFileType::MPEG4 ? "; a QuickTime (.mov) file can" : "; an MPEG-4 (.mp4) file can";
    throw Error(MediaFileCode::cannotWrite, text);
  }
  if (int e = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE); e < 0) throw fail(e, "create");
  if (int e = avformat_write_header(out, nullptr); e < 0) throw fail(e, "start");

  auto write = [&](Source& s) {
    av_packet_rescale_ts(s.next.get(), s.in->time_base, s.out->time_base);
    s.next->stream_index = s.out->index;
    s.next->pos = -1;
    if (int e = av_interleaved_write_frame(out, s.next.get()); e < 0) throw fail(e, "packet");
  };
  // Audio stops where its packet would end after the video.
  auto audioFits = [&](const Source& s) {
    if (videoEnd == AV_NOPTS_VALUE) return true;
    const int64_t start = s.in->start_time != AV_NOPTS_VALUE ? s.in->start_time : 0;
    const int64_t end = s.next->pts - start + std::max<int64_t>(s.next->duration, 0);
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
