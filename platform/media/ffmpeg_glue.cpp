#include "platform/media/ffmpeg_glue.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/core/error.h"
#include "platform/core/files/files.h"

namespace platform::ffmpeg {

void setUpFFmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kMaxAllocation);
  });
}

std::string errorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

namespace {

// The demuxer reads the descriptor that openInput checked; it travels as the I/O context's
// opaque pointer.
void* opaqueOf(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd)); }
int fdOf(void* opaque) { return static_cast<int>(reinterpret_cast<intptr_t>(opaque)); }

int readSome(void* opaque, uint8_t* into, int size) {
  for (;;) {
    const ssize_t n = ::read(fdOf(opaque), into, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fdOf(opaque), &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fdOf(opaque), offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

void closeSource(AVIOContext* io) {
  if (!io) return;
  ::close(fdOf(io->opaque));
  av_freep(&io->buffer);
  avio_context_free(&io);
}

std::string openFailure(const std::string& name, int err) {
  if (err == AVERROR_INVALIDDATA) return name + " is damaged or is not a media file";
  return "Could not open " + name + ": " + errorText(err);
}

// Rates, channel counts and picture sizes beyond these are damage, not media: a resampler or a
// decoder would size its buffers from them.
constexpr int kMinSampleRate = 1000, kMaxSampleRate = 768000;
constexpr int kMaxChannels = 64;
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

void checkTracks(const AVFormatContext& fmt, const std::string& name, ErrorCode cannotRead) {
  for (unsigned i = 0; i < fmt.nb_streams; ++i) {
    const AVCodecParameters& par = *fmt.streams[i]->codecpar;
    auto damaged = [&](const std::string& what) { return Error(cannotRead, name + " is damaged: " + what); };
    if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
      // 0 is a value the container leaves to the decoder.
      if (par.sample_rate != 0 && (par.sample_rate < kMinSampleRate || par.sample_rate > kMaxSampleRate))
        throw damaged("its audio track states " + std::to_string(par.sample_rate) + " Hz");
      const int channels = par.ch_layout.nb_channels;
      if (channels < 0 || channels > kMaxChannels)
        throw damaged("its audio track states " + std::to_string(channels) + " channels");
    } else if (par.codec_type == AVMEDIA_TYPE_VIDEO) {
      if (par.width < 0 || par.height < 0 || par.width > kMaxPictureSide || par.height > kMaxPictureSide ||
          int64_t{par.width} * par.height > kMaxPicturePixels)
        throw damaged("its video track states a picture of " + std::to_string(par.width) + "\u00D7" +
                      std::to_string(par.height));
    }
  }
}

}  // namespace

void InputCloser::operator()(AVFormatContext* f) const {
  AVIOContext* io = f->pb;
  avformat_close_input(&f);  // leaves an I/O context of the caller's own alone
  closeSource(io);
}

InputPtr openInput(const std::filesystem::path& path, ErrorCode cannotRead) {
  setUpFFmpeg();
  const std::string name = path.filename().string();
  int fd = -1;
  try {
    fd = openRegularFile(path, "Could not open " + name);
  } catch (const Error& e) {
    throw Error(cannotRead, e.message());
  }
  constexpr int kBufferSize = 32768;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kBufferSize, 0, opaqueOf(fd), readSome, nullptr, seekTo) : nullptr;
  AVFormatContext* fmt = io ? avformat_alloc_context() : nullptr;
  if (!fmt) {
    if (io) {
      closeSource(io);
    } else {
      av_free(buffer);
      ::close(fd);
    }
    throw Error(cannotRead, openFailure(name, AVERROR(ENOMEM)));
  }
  fmt->pb = io;
  int err = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);  // frees `fmt` on failure
  if (err < 0) {
    closeSource(io);
    throw Error(cannotRead, openFailure(name, err));
  }
  InputPtr input(fmt);
  // What the header states is checked before the probing below decodes anything with it.
  checkTracks(*fmt, name, cannotRead);
  err = avformat_find_stream_info(fmt, nullptr);
  if (err < 0) throw Error(cannotRead, openFailure(name, err));
  checkTracks(*fmt, name, cannotRead);
  return input;
}

int descriptorOf(const AVFormatContext& input) { return fdOf(input.pb->opaque); }

AVPixelFormat toAV(PixelFormat format) {
  switch (format) {
    case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::I420: return AV_PIX_FMT_YUV420P;
    case PixelFormat::YUYV: return AV_PIX_FMT_YUYV422;
  }
  return AV_PIX_FMT_NONE;
}

MediaTime toMediaTime(int64_t ts, AVRational timeBase) {
  if (ts == AV_NOPTS_VALUE) return MediaTime::invalid();
  return MediaTime::fromNanoseconds(
      av_rescale_q_rnd(ts, timeBase, AVRational{1, MediaTime::kNanoseconds}, AVRounding(AV_ROUND_NEAR_INF)));
}

int64_t fromMediaTime(MediaTime t, AVRational timeBase) {
  return av_rescale_q_rnd(t.nanoseconds(), AVRational{1, MediaTime::kNanoseconds}, timeBase,
                          AVRounding(AV_ROUND_NEAR_INF));
}

MediaTime timelineStart(const AVFormatContext& format) {
  MediaTime earliest = MediaTime::invalid();
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    const AVMediaType type = stream.codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) || stream.start_time == AV_NOPTS_VALUE ||
        (stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    const MediaTime start = toMediaTime(stream.start_time, stream.time_base);
    if (!earliest.isNumeric() || start < earliest) earliest = start;
  }
  return earliest.isNumeric() && earliest > MediaTime::zero() ? earliest : MediaTime::zero();
}

Planes planesOf(const PixelBuffer& buffer) {
  Planes p;
  p.format = toAV(buffer.format());
  p.width = buffer.width();
  p.height = buffer.height();
  for (int i = 0; i < buffer.planes(); ++i) {
    p.data[i] = buffer.data(i);
    p.linesize[i] = buffer.stride(i);
  }
  return p;
}

PixelBufferRef sharedPicture(const AVFrame& frame, PixelFormat format) {
  std::shared_ptr<AVFrame> held(av_frame_clone(&frame), FrameDeleter());
  if (!held) throw std::bad_alloc();
  std::vector<PixelBuffer::Plane> planes;
  for (int i = 0; i < planeCount(format); ++i)
    planes.push_back({held->data[i], held->linesize[i], i > 0 ? (held->height + 1) / 2 : held->height});
  return PixelBuffer::wrap(format, held->width, held->height, std::move(planes), held);
}

Planes planesOf(const AVFrame& frame) {
  Planes p;
  p.format = static_cast<AVPixelFormat>(frame.format);
  p.width = frame.width;
  p.height = frame.height;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = frame.data[i];
    p.linesize[i] = frame.linesize[i];
  }
  // Untagged video is taken as BT.601 below HD and BT.709 from HD up, as players do.
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709: p.colorspace = SWS_CS_ITU709; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: p.colorspace = SWS_CS_ITU601; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: p.colorspace = SWS_CS_BT2020; break;
    default: p.colorspace = frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601; break;
  }
  return p;
}

SwsConverter::~SwsConverter() { sws_freeContext(ctx_); }

namespace {
bool isRgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}
}  // namespace

bool SwsConverter::convert(const Planes& src, const Planes& dst, int flags) {
  ctx_ = sws_getCachedContext(ctx_, src.width, src.height, src.format, dst.width, dst.height, dst.format, flags,
                              nullptr, nullptr, nullptr);
  if (!ctx_) return false;
  const int srcFull = isRgb(src.format) ? 1 : 0;
  const int dstFull = isRgb(dst.format) ? 1 : 0;
  sws_setColorspaceDetails(ctx_, sws_getCoefficients(src.colorspace), srcFull, sws_getCoefficients(dst.colorspace),
                           dstFull, 0, 1 << 16, 1 << 16);
  return sws_scale(ctx_, src.data, src.linesize, 0, src.height, dst.data, dst.linesize) > 0;
}

Orientation orientationOf(const AVStream& stream) {
  Orientation o;
  const auto* matrix =
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return o;
  int32_t m[9];
  std::copy(matrix, matrix + 9, m);
  // A negative determinant means a mirror; undo it on the first column to read the rotation.
  if (static_cast<int64_t>(m[0]) * m[4] - static_cast<int64_t>(m[1]) * m[3] < 0) {
    o.mirrored = true;
    av_display_matrix_flip(m, 1, 0);
  }
  double ccw = av_display_rotation_get(m);  // counter-clockwise degrees
  if (std::isnan(ccw)) return o;
  int quarter = static_cast<int>(std::lround(-ccw / 90.0));
  o.rotation = ((quarter % 4) + 4) % 4 * 90;
  return o;
}

namespace {
AVSampleFormat toAV(SampleFormat f) { return f == SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16; }
}  // namespace

AudioResampler::AudioResampler(const AVCodecContext& dec, AudioFormat out, ErrorCode cannotConvert, bool neverClip)
    : format_(out), inRate_(dec.sample_rate) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, out.channels);
  SwrContext* s = nullptr;
  int err =
      swr_alloc_set_opts2(&s, &layout, toAV(out.sampleFormat), out.sampleRate,
                          const_cast<AVChannelLayout*>(&dec.ch_layout), dec.sample_fmt, dec.sample_rate, 0, nullptr);
  if (err >= 0 && neverClip) err = av_opt_set_double(s, "rematrix_maxval", 1.0, 0);
  if (err >= 0) err = swr_init(s);
  av_channel_layout_uninit(&layout);
  if (err < 0) {
    swr_free(&s);
    throw Error(cannotConvert, "Cannot convert audio of " + std::to_string(dec.sample_rate) + " Hz to " +
                                   std::to_string(out.sampleRate) + " Hz: " + errorText(err));
  }
  swr_.reset(s);
}

MediaTime AudioResampler::convert(const AVStream& stream, const AVFrame* frame, std::vector<uint8_t>& bytes) {
  const int64_t scale = static_cast<int64_t>(inRate_) * format_.sampleRate;
  int64_t inPts = INT64_MIN;
  if (frame && frame->best_effort_timestamp != AV_NOPTS_VALUE)
    inPts = av_rescale(frame->best_effort_timestamp, stream.time_base.num * scale, stream.time_base.den);
  const int64_t outPts = swr_next_pts(swr_.get(), inPts);  // in 1/(inRate*outRate)
  const int inSamples = frame ? frame->nb_samples : 0;
  const int capacity = swr_get_out_samples(swr_.get(), inSamples);
  if (capacity <= 0) return MediaTime::invalid();
  const size_t start = bytes.size();
  bytes.resize(start + static_cast<size_t>(capacity) * format_.bytesPerFrame());
  uint8_t* out[1] = {bytes.data() + start};
  int n = swr_convert(swr_.get(), out, capacity, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                      inSamples);
  bytes.resize(start + static_cast<size_t>(std::max(n, 0)) * format_.bytesPerFrame());
  if (n <= 0) return MediaTime::invalid();
  return MediaTime::fromNanoseconds(av_rescale(outPts, MediaTime::kNanoseconds, scale));
}

namespace {

// The bytes a WAV file's data chunk declares and the bytes the file holds after the chunk's
// header. FFmpeg forgets a declaration that the file cannot hold; nothing when the file is no
// RIFF WAVE or declares no size (0 and 0xFFFFFFFF are what writers put while streaming).
struct DataChunk {
  uint64_t declared = 0, held = 0;
};
std::optional<DataChunk> wavDataChunk(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  uint8_t head[12];
  if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  uint64_t at = sizeof head;
  for (int chunks = 0; chunks < 64 && at + 8 <= size; ++chunks) {
    uint8_t chunk[8];
    if (::pread(fd, chunk, sizeof chunk, static_cast<off_t>(at)) != ssize_t(sizeof chunk)) return std::nullopt;
    const uint32_t bytes = AV_RL32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (bytes == 0 || bytes == 0xFFFFFFFF) return std::nullopt;
      return DataChunk{bytes, size - at - 8};
    }
    at += 8 + uint64_t{bytes} + (bytes & 1);
  }
  return std::nullopt;
}

}  // namespace

DecodingFile::DecodingFile(const std::filesystem::path& path, bool wantVideo, bool wantAudio, ErrorCode cannotRead,
                           int videoThreads)
    : fmt_(openInput(path, cannotRead)),
      packet_(av_packet_alloc()),
      frame_(av_frame_alloc()),
      name_(path.filename().string()) {
  auto open = [&](AVMediaType type, int& index, CodecPtr& dec) {
    // The first track of the type, as stored (a take's first audio track is its microphone);
    // FFmpeg's own pick prefers the track with the most channels or the highest bit rate.
    int first = -1;
    for (unsigned k = 0; k < fmt_->nb_streams && first < 0; ++k) {
      const AVStream* st = fmt_->streams[k];
      if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        first = static_cast<int>(k);
    }
    if (first < 0) return;
    const AVCodec* codec = nullptr;
    int i = av_find_best_stream(fmt_.get(), type, first, -1, &codec, 0);
    if (i < 0 || !codec) return;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), fmt_->streams[i]->codecpar) < 0) return;
    ctx->pkt_timebase = fmt_->streams[i]->time_base;
    if (type == AVMEDIA_TYPE_VIDEO) ctx->thread_count = std::max(videoThreads, 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return;
    index = i;
    dec = std::move(ctx);
  };
  if (wantVideo) open(AVMEDIA_TYPE_VIDEO, video_, vdec_);
  if (wantAudio) open(AVMEDIA_TYPE_AUDIO, audio_, adec_);

  // A length the file declares for itself rather than for its tracks is measured against every
  // track, so none of them is skipped unread.
  bool trackLengths = false;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i)
    trackLengths = trackLengths || (fmt_->streams[i]->duration > 0 && fmt_->streams[i]->duration != AV_NOPTS_VALUE);
  if (!trackLengths && fmt_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && fmt_->duration > 0 &&
      fmt_->duration != AV_NOPTS_VALUE)
    fileDeclared_ = fmt_->duration;
  for (unsigned i = 0; i < fmt_->nb_streams && fileDeclared_ == 0; ++i)
    if (static_cast<int>(i) != video_ && static_cast<int>(i) != audio_) fmt_->streams[i]->discard = AVDISCARD_ALL;

  if (const AVStream* audio = audioStream(); audio && std::strcmp(fmt_->iformat->name, "wav") == 0) {
    const AVCodecParameters& par = *audio->codecpar;
    const int bits = av_get_exact_bits_per_sample(par.codec_id);
    const double bytesPerSecond =
        bits > 0 ? bits / 8.0 * par.ch_layout.nb_channels * par.sample_rate : static_cast<double>(par.bit_rate) / 8;
    const std::optional<DataChunk> data = wavDataChunk(descriptorOf(*fmt_));
    if (data && data->declared > data->held && bytesPerSecond > 0)
      audioDeclared_ = static_cast<double>(data->declared) / bytesPerSecond;
  }
}

MediaTime DecodingFile::duration() const {
  if (fmt_->duration <= 0 || fmt_->duration == AV_NOPTS_VALUE) return MediaTime::invalid();
  return toMediaTime(fmt_->duration, AV_TIME_BASE_Q);
}

bool DecodingFile::decodeSome(const std::function<void(AVStream&, AVFrame&)>& onFrame) {
  auto receive = [&](AVCodecContext* dec, AVStream* stream) {
    int got = 0;
    while (avcodec_receive_frame(dec, frame_.get()) == 0) {
      if (stream == audioStream() && primingShift_ != 0) {
        if (frame_->best_effort_timestamp != AV_NOPTS_VALUE) frame_->best_effort_timestamp -= primingShift_;
        if (frame_->pts != AV_NOPTS_VALUE) frame_->pts -= primingShift_;
      }
      onFrame(*stream, *frame_);
      av_frame_unref(frame_.get());
      ++got;
    }
    return got;
  };
  while (!drained_) {
    if (ended_) {
      int got = 0;
      if (vdec_) got += receive(vdec_.get(), videoStream());
      if (adec_) got += receive(adec_.get(), audioStream());
      drained_ = true;
      return got > 0;
    }
    int err = av_read_frame(fmt_.get(), packet_.get());
    if (err < 0) {
      if (err != AVERROR_EOF) readError_ = err;
      ended_ = true;
      if (vdec_) avcodec_send_packet(vdec_.get(), nullptr);
      if (adec_) avcodec_send_packet(adec_.get(), nullptr);
      continue;
    }
    AVCodecContext* dec = packet_->stream_index == video_   ? vdec_.get()
                          : packet_->stream_index == audio_ ? adec_.get()
                                                            : nullptr;
    notePacket(*packet_);
    int got = 0;
    if (dec) {
      AVStream* stream = fmt_->streams[packet_->stream_index];
      if (avcodec_send_packet(dec, packet_.get()) == AVERROR(EAGAIN)) {
        got += receive(dec, stream);
        avcodec_send_packet(dec, packet_.get());
      }
      got += receive(dec, stream);
    }
    av_packet_unref(packet_.get());
    if (got > 0) return true;
  }
  return false;
}

void DecodingFile::notePacket(const AVPacket& packet) {
  const int64_t at = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  const AVStream& stream = *fmt_->streams[packet.stream_index];
  const int64_t end = at == AV_NOPTS_VALUE ? at : at + std::max<int64_t>(packet.duration, 0);
  if (end != AV_NOPTS_VALUE) fileReached_ = std::max(fileReached_, av_rescale_q(end, stream.time_base, AV_TIME_BASE_Q));
  const bool audio = packet.stream_index == audio_;
  if (!audio && packet.stream_index != video_) return;
  if (audio && !audioStarted_) {
    audioStarted_ = true;
    // A demuxer that keeps the encoder's priming on the timeline puts the first packet at 0 and
    // asks the decoder to skip the priming (MP3's encoder delay): the decoder then stamps the
    // first kept sample late by the priming, which is not silence before the sound.
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip && size >= 4 && packet.pts == 0 && stream.codecpar->sample_rate > 0) {
      const uint32_t samples = AV_RL32(skip);
      primingShift_ = av_rescale_q(samples, AVRational{1, stream.codecpar->sample_rate}, stream.time_base);
    }
  }
  if (end == AV_NOPTS_VALUE) return;
  int64_t& reached = reached_[audio ? 1 : 0];
  if (reached == AV_NOPTS_VALUE || end > reached) reached = end;
}

namespace {
// Seconds for a message: one decimal, without a trailing ".0".
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}
}  // namespace

std::string DecodingFile::cutShort() const {
  if (!ended_) return {};
  double worstReadable = 0, worstDeclared = 0, worstShare = 1;
  auto judge = [&](double readable, double declared) {
    // Containers and codecs disagree by a frame or a codec delay; a cut file lacks far more.
    const double allowance = std::max(0.5, declared * 0.02);
    if (declared <= 0 || readable >= declared - allowance || readable / declared >= worstShare) return;
    worstShare = readable / declared;
    worstReadable = readable;
    worstDeclared = declared;
  };
  // A length guessed from the bit rate (an MP3 without a header of lengths) is no declaration.
  const bool declared = fmt_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  for (int which = 0; which < 2; ++which) {
    const AVStream* stream = which == 0 ? videoStream() : audioStream();
    if (!stream) continue;
    const double base = av_q2d(stream->time_base);
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const double readable =
        reached_[which] == AV_NOPTS_VALUE ? 0 : std::max(0.0, static_cast<double>(reached_[which] - start) * base);
    if (which == 1 && audioDeclared_ > 0) judge(readable, audioDeclared_);
    else if (declared && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
      judge(readable, static_cast<double>(stream->duration) * base);
  }
  if (fileDeclared_ > 0) {
    const int64_t start = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
    judge(std::max<double>(0, static_cast<double>(fileReached_ - start)) / AV_TIME_BASE,
          static_cast<double>(fileDeclared_) / AV_TIME_BASE);
  }
  if (worstDeclared == 0) return {};
  return name_ + " is cut short: " + secondsText(worstReadable) + " s of " + secondsText(worstDeclared) + " s readable";
}

void DecodingFile::seek(MediaTime time) {
  int64_t ts = time.isNumeric() ? fromMediaTime(time, AV_TIME_BASE_Q) : 0;
  if (fmt_->start_time != AV_NOPTS_VALUE && ts < fmt_->start_time) ts = fmt_->start_time;
  avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, ts, AVSEEK_FLAG_BACKWARD);
  restart();
}

void DecodingFile::restart() {
  if (vdec_) avcodec_flush_buffers(vdec_.get());
  if (adec_) avcodec_flush_buffers(adec_.get());
  readError_ = 0;
  ended_ = false;
  drained_ = false;
  reached_[0] = reached_[1] = AV_NOPTS_VALUE;
  fileReached_ = 0;
}

FramePtr DecodingFile::decodeKeyframe(int64_t timestamp) {
  if (!vdec_ || av_seek_frame(fmt_.get(), video_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
  restart();
  FramePtr out;
  // The first video packet after the seek is the keyframe; other tracks' packets come first
  // when they are stored before it.
  while (av_read_frame(fmt_.get(), packet_.get()) >= 0) {
    const bool video = packet_->stream_index == video_;
    if (video && (packet_->flags & AV_PKT_FLAG_KEY) && avcodec_send_packet(vdec_.get(), packet_.get()) == 0 &&
        avcodec_send_packet(vdec_.get(), nullptr) == 0 && avcodec_receive_frame(vdec_.get(), frame_.get()) == 0)
      out.reset(av_frame_clone(frame_.get()));
    av_packet_unref(packet_.get());
    av_frame_unref(frame_.get());
    if (video) break;
  }
  restart();
  return out;
}

}  // namespace platform::ffmpeg
