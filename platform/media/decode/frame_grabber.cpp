#include "platform/media/decode/frame_grabber.h"

#include <cmath>
#include <deque>

#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

namespace {

// Forward requests closer than this decode on instead of seeking.
constexpr int64_t kDecodeOnNanoseconds = 2'000'000'000;

// `src` turned by `rotation` clockwise degrees, mirrored first when asked.
PixelBufferRef oriented(const PixelBuffer& src, Orientation o) {
  const int w = src.width(), h = src.height();
  const bool swap = o.rotation == 90 || o.rotation == 270;
  auto out = PixelBuffer::make(PixelFormat::BGRA, swap ? h : w, swap ? w : h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(src.data() + static_cast<size_t>(y) * src.stride());
    for (int x = 0; x < w; ++x) {
      int sx = o.mirrored ? w - 1 - x : x;
      int dx, dy;
      switch (o.rotation) {
        case 90: dx = h - 1 - y, dy = sx; break;
        case 180: dx = w - 1 - sx, dy = h - 1 - y; break;
        case 270: dx = y, dy = w - 1 - sx; break;
        default: dx = sx, dy = y; break;
      }
      reinterpret_cast<uint32_t*>(out->data() + static_cast<size_t>(dy) * out->stride())[dx] = row[x];
    }
  }
  return out;
}

}  // namespace

struct FrameGrabber::State {
  State(const std::filesystem::path& path, Options o)
      : options(o), file(path, true, false, FrameGrabberCode::cannotRead) {}
  Options options;
  DecodingFile file;
  SwsConverter sws;
  FramePtr shown;                // the last frame at or before the last request
  std::deque<FramePtr> decoded;  // frames decoded past it, in order
  bool ended = false;

  int64_t ptsOf(const AVFrame& f) const {
    return toMediaTime(f.best_effort_timestamp, file.videoStream()->time_base).nanoseconds();
  }

  bool decodeMore() {
    if (ended) return false;
    bool got = false;
    ended = !file.decodeSome([&](AVStream&, AVFrame& f) {
      decoded.emplace_back(av_frame_clone(&f));
      got = true;
    });
    return got || !ended;
  }

  Image render(const AVFrame& frame) {
    Orientation o = options.appliesPreferredTrackTransform ? orientationOf(*file.videoStream()) : Orientation{};
    const bool swap = o.rotation == 90 || o.rotation == 270;
    double uprightW = swap ? frame.height : frame.width, uprightH = swap ? frame.width : frame.height;
    double s = 1;
    if (options.maximumWidth > 0) s = std::min(s, options.maximumWidth / uprightW);
    if (options.maximumHeight > 0) s = std::min(s, options.maximumHeight / uprightH);
    int w = std::max(1, static_cast<int>(std::lround(frame.width * s)));
    int h = std::max(1, static_cast<int>(std::lround(frame.height * s)));
    auto px = PixelBuffer::make(PixelFormat::BGRA, w, h);
    if (!sws.convert(planesOf(frame), planesOf(*px))) return {};
    if (o.rotation != 0 || o.mirrored) px = oriented(*px, o);
    return {px, toMediaTime(frame.best_effort_timestamp, file.videoStream()->time_base)};
  }

  // The first keyframe the index lists at or after `time`, when it starts within
  // `keyframeWithin` of it; its picture is decoded alone.
  std::optional<Image> keyframeAt(MediaTime time) {
    AVStream* stream = file.videoStream();
    const int at = av_index_search_timestamp(
        stream, av_rescale_q_rnd(time.nanoseconds(), {1, MediaTime::kNanoseconds}, stream->time_base, AV_ROUND_UP), 0);
    const AVIndexEntry* entry = at >= 0 ? avformat_index_get_entry(stream, at) : nullptr;
    const MediaTime latest = time + options.keyframeWithin;
    if (!entry || toMediaTime(entry->timestamp, stream->time_base) > latest) return std::nullopt;
    FramePtr frame = file.decodeKeyframe(entry->timestamp);
    // The file has moved: a request for the frame on display starts from a seek.
    shown.reset();
    decoded.clear();
    ended = false;
    if (!frame) return std::nullopt;
    const int64_t pts = ptsOf(*frame);
    if (pts < time.nanoseconds() || pts > latest.nanoseconds()) return std::nullopt;
    return render(*frame);
  }
};

FrameGrabber::FrameGrabber(const std::filesystem::path& path) : FrameGrabber(path, Options{}) {}
FrameGrabber::FrameGrabber(const std::filesystem::path& path, Options options)
    : state_(std::make_unique<State>(path, options)) {}
FrameGrabber::~FrameGrabber() = default;

bool FrameGrabber::hasVideo() const { return state_->file.videoStream() != nullptr; }
MediaTime FrameGrabber::duration() const { return state_->file.duration(); }

MediaTime FrameGrabber::indexedVideoEnd() const {
  AVStream* stream = state_->file.videoStream();
  if (!stream) return MediaTime::invalid();
  const int count = avformat_index_get_entries_count(stream);
  if (count <= 0) return MediaTime::invalid();
  int64_t last = AV_NOPTS_VALUE;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry && entry->timestamp != AV_NOPTS_VALUE && (last == AV_NOPTS_VALUE || entry->timestamp > last))
      last = entry->timestamp;
  }
  if (last == AV_NOPTS_VALUE) return MediaTime::invalid();
  // One frame past the last sample's time (the average frame rate, else 1/30 s).
  const AVRational rate =
      stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate : AVRational{30, 1};
  return toMediaTime(last, stream->time_base) + MediaTime::fromSeconds(static_cast<double>(rate.den) / rate.num, 600);
}

std::optional<FrameGrabber::Image> FrameGrabber::imageAt(MediaTime time) {
  auto& s = *state_;
  if (!hasVideo() || !time.isNumeric()) return std::nullopt;
  if (s.options.keyframeWithin > MediaTime::zero())
    if (auto image = s.keyframeAt(time)) return image;
  const int64_t t = time.nanoseconds();
  const AVFrame* position = s.shown ? s.shown.get() : (s.decoded.empty() ? nullptr : s.decoded.front().get());
  const bool decodeOn = position && s.ptsOf(*position) <= t && t - s.ptsOf(*position) < kDecodeOnNanoseconds;
  if (!decodeOn) {
    s.file.seek(time);
    s.shown.reset();
    s.decoded.clear();
    s.ended = false;
  }
  for (;;) {
    if (s.decoded.empty() && !s.decodeMore()) break;
    if (s.decoded.empty()) continue;
    if (s.ptsOf(*s.decoded.front()) > t) break;
    s.shown = std::move(s.decoded.front());
    s.decoded.pop_front();
  }
  if (s.shown) return s.render(*s.shown);
  if (!s.decoded.empty()) {
    const AVFrame& first = *s.decoded.front();
    const MediaTime after = s.options.toleranceAfter.isNumeric() ? s.options.toleranceAfter : MediaTime::zero();
    if (s.ptsOf(first) <= (time + after).nanoseconds()) return s.render(first);
  }
  return std::nullopt;
}

}  // namespace platform
