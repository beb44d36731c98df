#include "platform/media/decode/video_track_info.h"

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
}

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// The code a QuickTime file would carry for codecs stored without one (Matroska, raw streams).
std::optional<uint32_t> canonicalFourcc(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return fourcc('a', 'v', 'c', '1');
    case AV_CODEC_ID_HEVC: return fourcc('h', 'v', 'c', '1');
    case AV_CODEC_ID_AV1: return fourcc('a', 'v', '0', '1');
    case AV_CODEC_ID_VP9: return fourcc('v', 'p', '0', '9');
    case AV_CODEC_ID_VP8: return fourcc('v', 'p', '0', '8');
    case AV_CODEC_ID_MPEG4: return fourcc('m', 'p', '4', 'v');
    case AV_CODEC_ID_PRORES: return fourcc('a', 'p', 'c', 'n');
    case AV_CODEC_ID_MJPEG: return fourcc('j', 'p', 'e', 'g');
    case AV_CODEC_ID_MPEG2VIDEO: return fourcc('m', '2', 'v', '1');
    case AV_CODEC_ID_MPEG1VIDEO: return fourcc('m', '1', 'v', '1');
    case AV_CODEC_ID_NONE: return std::nullopt;
    default: return std::nullopt;
  }
}

// The file opened for reading, or null when it cannot be read as media.
ffmpeg::InputPtr openedOrNull(const std::filesystem::path& path) {
  try {
    return ffmpeg::openInput(path, MediaFileCode::cannotRead);
  } catch (const Error&) {
    return nullptr;
  }
}

}  // namespace

VideoTrackInfo readVideoTrack(const std::filesystem::path& path) {
  const ffmpeg::InputPtr input = ffmpeg::openInput(path, MediaFileCode::cannotRead);
  AVFormatContext* fmt = input.get();
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw Error(MediaFileCode::noVideoTrack, "no video track");
  const AVStream& stream = *fmt->streams[index];
  const AVCodecParameters& par = *stream.codecpar;

  VideoTrackInfo info;
  info.naturalWidth = par.width;
  info.naturalHeight = par.height;
  if (par.sample_aspect_ratio.num > 0 && par.sample_aspect_ratio.den > 0)
    info.naturalWidth = int(std::lround(par.width * av_q2d(par.sample_aspect_ratio)));

  if (const auto* m =
          reinterpret_cast<const int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
    // The demuxer keeps the matrix as stored: a, b, c, d, tx, ty in 16.16 fixed point.
    auto fixed = [](int32_t v) { return v / 65536.0; };
    info.transform = {fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
  }

  // Stored little-endian ('a' in the low byte); the code reads most significant byte first. Some
  // containers keep a number of their own there instead (an MPEG-2 transport stream keeps its
  // stream type, 2 for MPEG-2 video): only four printable characters are a code.
  const uint32_t t = par.codec_tag;
  bool printable = t != 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t byte = (t >> shift) & 0xFF;
    printable = printable && byte >= 0x20 && byte < 0x7F;
  }
  if (printable) info.fourcc = (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
  else info.fourcc = canonicalFourcc(par.codec_id);
  if (par.codec_id != AV_CODEC_ID_NONE) info.codecName = avcodec_get_name(par.codec_id);
  if (par.codec_id == AV_CODEC_ID_HEVC && info.fourcc != fourcc('d', 'v', 'h', '1') &&
      info.fourcc != fourcc('d', 'v', 'h', 'e') && av_stream_get_side_data(&stream, AV_PKT_DATA_DOVI_CONF, nullptr))
    info.fourcc = fourcc('d', 'v', 'h', '1');

  if (par.color_trc == AVCOL_TRC_ARIB_STD_B67) info.transfer = TransferFunction::HLG;
  if (par.color_trc == AVCOL_TRC_SMPTE2084) info.transfer = TransferFunction::PQ;
  info.bt2020Primaries = par.color_primaries == AVCOL_PRI_BT2020;
  if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par.format)))
    info.bitsPerComponent = d->comp[0].depth;
  else if (par.bits_per_raw_sample > 0) info.bitsPerComponent = par.bits_per_raw_sample;

  AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  if (rate.num > 0 && rate.den > 0) info.nominalFrameRate = av_q2d(rate);
  if (fmt->duration > 0 && fmt->duration != AV_NOPTS_VALUE)
    info.duration = ffmpeg::toMediaTime(fmt->duration, AV_TIME_BASE_Q);
  return info;
}

int64_t countKeyframes(const std::filesystem::path& path) {
  const ffmpeg::InputPtr input = openedOrNull(path);
  if (!input) return -1;
  AVFormatContext* fmt = input.get();
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return -1;
  AVPacket* packet = av_packet_alloc();
  int64_t count = 0;
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == index && packet->size > 0 && (packet->flags & AV_PKT_FLAG_KEY)) ++count;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return count;
}

std::optional<TrackCounts> countTracks(const std::filesystem::path& path) {
  const ffmpeg::InputPtr input = openedOrNull(path);
  if (!input) return std::nullopt;
  const AVFormatContext* fmt = input.get();
  TrackCounts counts;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* stream = fmt->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      ++counts.video;
    else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++counts.audio;
  }
  return counts;
}

}  // namespace platform
