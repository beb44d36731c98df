// Private to platform/media: the FFmpeg headers, owning pointers for FFmpeg objects, the one way
// a media file is opened for reading (`openInput`), pixel-format and time conversions, one
// swscale step shared by every converter, and `DecodingFile`, the demuxer-plus-decoders that the
// movie reader and the frame grabber are built on.
// Never include this from a public header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/error_codes.h"
#include "platform/core/time/media_time.h"
#include "platform/media/buffers/pixel_buffer.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform::ffmpeg {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Closes an input opened by openInput, its file included.
struct InputCloser {
  void operator()(AVFormatContext* f) const;
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// Opens a media file for demuxing and reads its tracks' parameters. Every reader of media files
// opens them here. Only a regular file is opened (platform::openRegularFile: a named pipe, a device
// or a folder is refused at once instead of blocking or reading forever), and the demuxer reads
// from that very descriptor. What the container states about its audio and video tracks is
// checked before any decoder or converter sizes a buffer from it: 1 kHz to 768 kHz and 1 to 64
// channels, pictures of at most 16384 on a side and 8192×8192 in all.
// Throws platform::Error(cannotRead, …) with a message a user can act on:
//   "Could not open clip.mov: not a regular file", "Could not open clip.mov: No such file or directory",
//   "clip.mov is damaged or is not a media file", "clip.wav is damaged: its audio track states 536886920 Hz".
InputPtr openInput(const std::filesystem::path& path, ErrorCode cannotRead);
// The descriptor an input made by openInput reads from (for reading what FFmpeg does not keep
// of a header with pread, which leaves the demuxer's position alone).
int descriptorOf(const AVFormatContext& input);

// Sets FFmpeg up for the process (once): its own logging off (its failures reach callers as
// errors), and no single allocation of its own past kMaxAllocation, so that the sizes a damaged
// file claims (an index of millions of entries) fail the read instead of taking the memory.
inline constexpr size_t kMaxAllocation = size_t{512} << 20;
void setUpFFmpeg();

// av_strerror's text for an FFmpeg error code.
std::string errorText(int err);

AVPixelFormat toAV(PixelFormat format);

// A MediaTime on the nanosecond timescale from a timestamp in `timeBase`; invalid for AV_NOPTS_VALUE.
MediaTime toMediaTime(int64_t ts, AVRational timeBase);
// A timestamp in `timeBase` from a numeric MediaTime, rounded to nearest.
int64_t fromMediaTime(MediaTime t, AVRational timeBase);

// Where a file's timeline begins: the earliest start of its audio and video streams, or zero when
// none is known or it lies before zero. Taking it off every track alike starts the file at zero
// and keeps its tracks' offsets (an MPEG-TS file written by FFmpeg starts at about 1.4 s).
MediaTime timelineStart(const AVFormatContext& format);

// The planes of one picture as swscale sees them.
struct Planes {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  uint8_t* data[4] = {};
  int linesize[4] = {};
  int colorspace = SWS_CS_ITU709;  // matrix of YUV pictures; ignored for RGB
};
Planes planesOf(const PixelBuffer& buffer);
Planes planesOf(const AVFrame& frame);

// A decoded picture whose pixel format is `format`'s, as a buffer that shares the decoder's
// memory (holding a reference to it) instead of copying it.
PixelBufferRef sharedPicture(const AVFrame& frame, PixelFormat format);

// A cached swscale context: converts and scales whole pictures. YUV is limited range, RGB full.
// Threading: one caller at a time.
class SwsConverter {
 public:
  SwsConverter() = default;
  SwsConverter(const SwsConverter&) = delete;
  SwsConverter& operator=(const SwsConverter&) = delete;
  ~SwsConverter();
  // Returns false when swscale cannot convert between the two. The default is for stills
  // (bicubic, exact rounding, full chroma); encoders pass a cheaper kind.
  static constexpr int kStill = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  static constexpr int kLive = SWS_BILINEAR;
  bool convert(const Planes& src, const Planes& dst, int flags = kStill);

 private:
  SwsContext* ctx_ = nullptr;
};

// The display matrix of a video stream as a quarter-turn rotation (clockwise degrees to apply
// for upright display: 0, 90, 180 or 270) and a horizontal mirror applied before it.
struct Orientation {
  int rotation = 0;
  bool mirrored = false;
};
Orientation orientationOf(const AVStream& stream);

// Converts the frames of one audio decoder to one interleaved AudioFormat (rate, channel count
// and sample format), following the decoded samples so that output times are exact to the sample.
// Threading: one caller at a time.
class AudioResampler {
 public:
  // Throws platform::Error(cannotConvert, "...") when libswresample cannot convert between the two.
  // With `neverClip`, a mix to fewer channels is scaled so that channels at full scale sum to full
  // scale at most (a 5.1 source to stereo loses about 7.7 dB); else the mix keeps the level of
  // each channel, and loud sources can sum past full scale.
  AudioResampler(const AVCodecContext& decoder, AudioFormat out, ErrorCode cannotConvert, bool neverClip = false);
  const AudioFormat& format() const { return format_; }
  // Converts `frame` of `stream` (null: what the resampler still holds at the end) and appends
  // the interleaved result to `bytes`. Returns the time of the first appended sample (invalid
  // when nothing came out).
  MediaTime convert(const AVStream& stream, const AVFrame* frame, std::vector<uint8_t>& bytes);

 private:
  AudioFormat format_;
  int inRate_ = 0;
  SwrPtr swr_;
};

// An opened movie file with decoders for its first video and first audio stream (in stored order).
// The video decoder works on `videoThreads` threads of its own (frame and slice threads; 0: as
// many as the process may run on), else on the caller's.
// Throws platform::Error(cannotRead, "...") when the file cannot be opened or read.
// Threading: one caller at a time.
class DecodingFile {
 public:
  DecodingFile(const std::filesystem::path& path, bool wantVideo, bool wantAudio, ErrorCode cannotRead,
               int videoThreads = 1);
  DecodingFile(const DecodingFile&) = delete;
  DecodingFile& operator=(const DecodingFile&) = delete;

  AVFormatContext* format() const { return fmt_.get(); }
  AVStream* videoStream() const { return video_ >= 0 ? fmt_->streams[video_] : nullptr; }
  AVStream* audioStream() const { return audio_ >= 0 ? fmt_->streams[audio_] : nullptr; }
  AVCodecContext* videoDecoder() const { return vdec_.get(); }
  AVCodecContext* audioDecoder() const { return adec_.get(); }
  // The file's duration, or invalid when the container does not know it.
  MediaTime duration() const;
  // The error that ended reading early (a failed read rather than the end of the file), or 0.
  int readError() const { return readError_; }
  // Once reading has ended: "<file> is cut short: 4.9 s of 10 s readable" when the packets end
  // well before the length the file declares (a file cut off part way, whose demuxer simply meets
  // the end of the file); empty for a whole file. A declared length is a track's own (QuickTime,
  // MP4), the file's (Matroska's segment duration, measured against the furthest any track
  // reaches) or the size of a WAV file's data chunk.
  std::string cutShort() const;

  // Reads and decodes until at least one frame came out (handed to `onFrame` with the stream it
  // belongs to) or the file ended; at the end the decoders are drained. Returns false once
  // nothing more will come.
  bool decodeSome(const std::function<void(AVStream&, AVFrame&)>& onFrame);
  // Moves to the keyframe at or before `time` (movie time) and empties the decoders.
  void seek(MediaTime time);
  // Decodes the video keyframe at `timestamp` (the video stream's time base, as its index lists
  // it) on its own: nothing before or after it is decoded. Nothing when the keyframe cannot be
  // reached or decoded. The file is then positioned after it, its decoders empty.
  FramePtr decodeKeyframe(int64_t timestamp);

 private:
  InputPtr fmt_;
  int video_ = -1, audio_ = -1;
  CodecPtr vdec_, adec_;
  PacketPtr packet_;
  FramePtr frame_;
  // Notes how far `packet` reaches on its track, and moves encoder priming off the timeline.
  void notePacket(const AVPacket& packet);
  // After a seek: the decoders emptied and reading starts afresh.
  void restart();

  std::string name_;
  int readError_ = 0;
  bool ended_ = false;
  bool drained_ = false;
  // Per decoded track (video, audio): the end of its latest packet, in the track's time base.
  int64_t reached_[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
  // The length the file declares for itself rather than for its tracks (Matroska's segment
  // duration; its tracks' packets are then all read, decoded or not), and the furthest any
  // packet reaches, both in AV_TIME_BASE units from the file's start; 0 when there is none.
  int64_t fileDeclared_ = 0;
  int64_t fileReached_ = 0;
  // A WAV file whose data chunk declares more than the file holds: the declared length in
  // seconds (0 otherwise).
  double audioDeclared_ = 0;
  bool audioStarted_ = false;
  // Priming that the demuxer counts on the audio timeline (in the track's time base): subtracted
  // from the decoded audio's times, so the first kept sample sits where the first packet does.
  int64_t primingShift_ = 0;
};

}  // namespace platform::ffmpeg
