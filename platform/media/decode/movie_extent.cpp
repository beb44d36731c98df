#include "platform/media/decode/movie_extent.h"

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

std::optional<MovieExtent> readMovieExtent(const std::filesystem::path& path) {
  ffmpeg::InputPtr input;
  try {
    input = ffmpeg::openInput(path, MediaFileCode::cannotRead);
  } catch (const Error&) {
    return std::nullopt;
  }
  AVFormatContext* fmt = input.get();
  const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  MovieExtent extent;
  ffmpeg::PacketPtr packet(av_packet_alloc());
  auto later = [](MediaTime current, MediaTime t) { return !current.isNumeric() || t > current ? t : current; };
  while (av_read_frame(fmt, packet.get()) >= 0) {
    const AVPacket& p = *packet;
    const bool whole = p.size > 0 && !(p.flags & AV_PKT_FLAG_CORRUPT) && p.pts != AV_NOPTS_VALUE;
    if (whole && (p.stream_index == video || p.stream_index == audio)) {
      const AVRational base = fmt->streams[p.stream_index]->time_base;
      const MediaTime start = ffmpeg::toMediaTime(p.pts, base);
      const MediaTime end = ffmpeg::toMediaTime(p.pts + std::max<int64_t>(p.duration, 0), base);
      if (p.stream_index == video) {
        ++extent.videoFrames;
        extent.videoEnd = later(extent.videoEnd, end);
      } else {
        if (!extent.audioStart || start < *extent.audioStart) extent.audioStart = start;
        extent.audioEnd = later(extent.audioEnd, end);
      }
    }
    av_packet_unref(packet.get());
  }
  return extent;
}

}  // namespace platform
