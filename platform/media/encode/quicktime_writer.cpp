// The FFmpeg-backed AssetWriter. Movies are fragmented QuickTime files (empty moov, a fragment
// at every keyframe, packets flushed as they are written) so that a killed process leaves a file
// that plays up to its last fragment; delay_moov keeps the edit lists that carry each track's
// start offset and the AAC priming, and the first cut waits until every track has begun.
//
// Locks: `state` guards the status, the error and the session times and is only held for those
// fields; `io` is held while the muxer writes to the file. An input's append takes `state` and
// its own queue's lock, never `io`, so a capture queue never waits on the disk. Order: io, then
// state.
#include <pthread.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/media/encode/asset_writer.h"
#include "platform/media/encode/encoders.h"

namespace platform {

using namespace ffmpeg;

namespace {

constexpr size_t kVideoQueueFrames = 3;
// A live picture that waited this long for its encoder is dropped: with the encoder's own time and
// the fragment being collected, what a crash can lose stays near half a second however slow the
// machine is.
constexpr std::chrono::milliseconds kLiveVideoWait{150};
constexpr double kAudioQueueSeconds = 3.0;  // audio arrives in bursts (an idle sound server sends 2 s at once)
constexpr AVRational kVideoTrackTimeBase{1, 90000};
constexpr const char* kFragmentedMovie = "+frag_keyframe+empty_moov+delay_moov+default_base_moof";
constexpr const char* kAudioFragmentMicroseconds = "500000";

// Cuts the bytes of a fragmented MPEG-4 stream into its initialisation segment (every top-level
// box before the first movie fragment) and its media segments (a movie fragment with its data).
class SegmentSplitter {
 public:
  explicit SegmentSplitter(SegmentHandler handler) : handler_(std::move(handler)) {}

  // Bytes as the muxer writes them; `videoEnd` is the end of the video written before them. A
  // fragment is written when the muxer cuts it, so it holds the video up to that moment.
  void write(const uint8_t* data, size_t size, double videoEnd) {
    pending_.append(reinterpret_cast<const char*>(data), size);
    while (pending_.size() >= 8) {
      uint64_t length = readBE(0, 4);
      size_t header = 8;
      if (length == 1) {
        if (pending_.size() < 16) return;
        length = readBE(8, 8);
        header = 16;
      }
      if (length < header) length = header;  // a malformed box: only its header is taken
      if (pending_.size() < length) return;
      const std::string type = pending_.substr(4, 4);
      if (type == "moof") {
        emit();
        inFragment_ = true;
        seconds_ = videoEnd - fragmentStart_;
        fragmentStart_ = videoEnd;
      }
      if (type != "mfra") (inFragment_ ? segment_ : init_).append(pending_, 0, length);
      pending_.erase(0, length);
    }
  }
  // The end of the stream: the last media segment goes out.
  void finish() { emit(); }

 private:
  uint64_t readBE(size_t at, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(pending_[at + i]);
    return v;
  }
  void emit() {
    if (!init_.empty() && !initSent_) {
      handler_(SegmentType::Initialization, std::move(init_), std::nullopt);
      initSent_ = true;
    }
    if (!segment_.empty()) {
      handler_(SegmentType::Separable, std::move(segment_),
               seconds_ > 0 ? std::optional<double>(seconds_) : std::nullopt);
      segment_.clear();
    }
  }

  SegmentHandler handler_;
  std::string pending_, init_, segment_;
  bool inFragment_ = false;
  bool initSent_ = false;
  double fragmentStart_ = 0;  // video end at the previous fragment
  double seconds_ = 0;        // video in the fragment being collected
};

}  // namespace

void trimToWholeFragments(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  uint64_t offset = 0, whole = 0, beforeFragment = 0;
  bool lastIsFragmentHeader = false;
  while (offset + 8 <= length) {
    uint8_t header[16];
    if (::pread(fd, header, sizeof header, static_cast<off_t>(offset)) < 8) break;
    uint64_t size = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) | (uint64_t(header[2]) << 8) | header[3];
    if (size == 1) {
      if (offset + 16 > length) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
    } else if (size == 0) {
      size = length - offset;  // to the end of the file
    }
    if (size < 8 || offset + size > length) break;
    lastIsFragmentHeader = std::memcmp(header + 4, "moof", 4) == 0;
    if (lastIsFragmentHeader) beforeFragment = offset;
    offset += size;
    whole = offset;
  }
  const uint64_t end = lastIsFragmentHeader ? beforeFragment : whole;
  if (end < length && end > 0) (void)::ftruncate(fd, static_cast<off_t>(end));
  ::close(fd);
}

namespace {

// The output file and its tracks; shared by the writer and its inputs' workers.
struct Muxer {
  struct Track {
    AVStream* stream = nullptr;
    AVRational codecTimeBase{};
    bool video = false;
    int64_t defaultDuration = 0;  // in the stream's time base, for a last frame without an end
    PacketPtr held;               // a video packet waits for the next one to know its duration
    bool begun = false;           // a packet of it has come (a held one is written before any cut)
  };

  std::mutex state;  // guards status, error, sessionStart, sessionEnd
  AssetWriter::Status status = AssetWriter::Status::Unknown;
  std::string error;
  MediaTime sessionStart;
  MediaTime sessionEnd;
  AssetWriter::FailureHandler onFailure;  // set before writing starts

  std::mutex io;  // guards fmt and tracks; held across file writes
  AVFormatContext* fmt = nullptr;
  std::filesystem::path path;
  std::vector<Track> tracks;
  std::unique_ptr<SegmentSplitter> segments;  // set: the stream goes to memory, in segments
  bool flushBeforeKeyframes = false;          // a fragmented file: a fragment ends before each keyframe
  double videoEnd = 0;                        // seconds of video written so far (for segment durations)

  ~Muxer() {
    closeOutput();
    avformat_free_context(fmt);
  }

  // Writes out what the output still buffers and closes it; negative when that write failed.
  int closeOutput() {
    if (!fmt || !fmt->pb) return 0;
    if (!segments) return avio_closep(&fmt->pb);
    avio_flush(fmt->pb);
    const int err = fmt->pb->error;
    av_freep(&fmt->pb->buffer);
    avio_context_free(&fmt->pb);
    return err;
  }

  static int writeSegmentBytes(void* opaque, uint8_t* data, int size) {  // FFmpeg 5 passes non-const bytes
    auto* self = static_cast<Muxer*>(opaque);
    self->segments->write(data, static_cast<size_t>(size), self->videoEnd);
    return size;
  }

  bool writing() {
    std::lock_guard lock(state);
    return status == AssetWriter::Status::Writing;
  }

  // The first failure while writing ends the movie: what reached the file stays there.
  void fail(const std::string& what, int err) {
    const Error failure = err < 0 && -err < 4096 ? Error::fromErrno(-err, what)
                                                 : Error(AssetWriterCode::cannotWrite, what + ": " + errorText(err));
    {
      std::lock_guard lock(state);
      if (status != AssetWriter::Status::Writing) return;
      status = AssetWriter::Status::Failed;
      error = failure.message();
    }
    if (onFailure) onFailure(failure);
  }

  // A write that failed may have cut the last box short: the closed file keeps what is whole.
  // Called with `state` held, after the output is closed.
  void keepWholeFragmentsLocked() {
    if (status == AssetWriter::Status::Failed && !segments) trimToWholeFragments(path);
  }

  // Keeps the reason a track could not be made; the first one stays.
  void noteTrackFailure(const std::string& why) {
    std::lock_guard lock(state);
    if (error.empty()) error = why;
  }

  void writeLocked(AVPacket& packet) {
    const AVRational timeBase = fmt->streams[packet.stream_index]->time_base;
    const bool video = fmt->streams[packet.stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const int64_t end = packet.pts + packet.duration;
    int err = av_write_frame(fmt, &packet);
    if (err < 0) fail("Could not write " + path.filename().string(), err);
    if (video) videoEnd = std::max(videoEnd, static_cast<double>(end) * av_q2d(timeBase));
  }

  void write(size_t index, AVPacket& packet) {
    std::lock_guard lock(io);
    MediaTime start, end;
    {
      std::lock_guard stateLock(state);
      if (status != AssetWriter::Status::Writing) return;
      start = sessionStart;
      end = sessionEnd;
    }
    Track& t = tracks[index];
    t.begun = true;
    av_packet_rescale_ts(&packet, t.codecTimeBase, t.stream->time_base);
    packet.stream_index = t.stream->index;
    if (!t.video) {
      if (end.isNumeric() && packet.pts >= fromMediaTime(end - start, t.stream->time_base)) return;
      writeLocked(packet);
      return;
    }
    if (t.held) {
      if (packet.dts > t.held->dts) t.held->duration = packet.dts - t.held->dts;
      writeLocked(*t.held);
      // A keyframe begins the next fragment: the one that ends here reaches the file now, not a
      // frame later when the keyframe itself is written.
      if (flushBeforeKeyframes && (packet.flags & AV_PKT_FLAG_KEY) && mayCutAt(packet, t.stream->time_base)) {
        int err = av_write_frame(fmt, nullptr);
        if (err < 0) fail("Could not write " + path.filename().string(), err);
      }
    }
    t.held.reset(av_packet_clone(&packet));
  }

  // The first cut writes the movie header, and with it where each track begins: a track that has
  // no packet yet would begin at the movie's start whenever its first one came. So the cuts wait
  // until every track has begun (the muxer keeps the fragment meanwhile), for at most
  // kMovieHeaderWaitSeconds of picture.
  bool mayCutAt(const AVPacket& keyframe, AVRational timeBase) const {
    if (static_cast<double>(keyframe.pts) * av_q2d(timeBase) >= kMovieHeaderWaitSeconds) return true;
    return std::all_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.begun; });
  }

  // Writes the held last frames, lasting until the session's end when there is one.
  void flushHeldLocked() {
    MediaTime start, end;
    {
      std::lock_guard stateLock(state);
      start = sessionStart;
      end = sessionEnd;
    }
    for (Track& t : tracks) {
      if (!t.held) continue;
      int64_t endTicks = end.isNumeric() ? fromMediaTime(end - start, t.stream->time_base) : 0;
      t.held->duration =
          endTicks > t.held->pts ? endTicks - t.held->pts : std::max<int64_t>(t.held->duration, t.defaultDuration);
      writeLocked(*t.held);
      t.held.reset();
    }
  }
};

class EncodingInput final : public AssetWriterInput {
 public:
  EncodingInput(std::shared_ptr<Muxer> muxer, size_t track, std::unique_ptr<Encoder> encoder, bool video)
      : muxer_(std::move(muxer)), track_(track), encoder_(std::move(encoder)), video_(video) {
    setExpectsMediaDataInRealTime(true);
  }
  ~EncodingInput() override { abort(); }

  const AVCodecContext& codec() const { return encoder_->context(); }
  std::string encoderName() const override { return encoder_->name(); }
  int64_t droppedSampleCount() const override { return dropped_.load(); }
  int64_t lateSampleCount() const override { return late_.load(); }

  bool isReadyForMoreMediaData() const override {
    std::lock_guard lock(mutex_);
    return running_ && !finished_ && !fullLocked();
  }

  bool append(const SampleBuffer& sample) override {
    if (video_ ? !sample.isVideo() : !sample.isAudio()) return false;
    MediaTime start;
    {
      std::lock_guard lock(muxer_->state);
      if (muxer_->status != AssetWriter::Status::Writing) return false;
      start = muxer_->sessionStart;
    }
    if (!start.isNumeric() || !sample.presentationTime().isNumeric() || sample.presentationTime() < start) return false;
    {
      std::unique_lock lock(mutex_);
      // A source that is not live waits for room; a live one would rather drop the sample.
      if (!expectsMediaDataInRealTime()) room_.wait(lock, [&] { return !running_ || finished_ || !fullLocked(); });
      if (!running_ || finished_ || fullLocked()) return false;
      queue_.push_back({sample, sample.presentationTime() - start, std::chrono::steady_clock::now()});
      if (!video_) pendingSeconds_ += sample.duration().seconds();
    }
    wake_.notify_one();
    return true;
  }

  void markAsFinished() override {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    room_.notify_all();
  }

  void start() {
    std::lock_guard lock(mutex_);
    running_ = true;
    worker_ = std::thread([this] { run(); });
  }

  // Waits until the worker has encoded everything and drained its encoder.
  void join() {
    markAsFinished();
    if (worker_.joinable()) worker_.join();
  }

  // Stops the worker at once; queued samples are dropped.
  void abort() {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
      running_ = false;
      queue_.clear();
    }
    wake_.notify_one();
    room_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct Item {
    SampleBuffer sample;
    MediaTime movieTime;
    std::chrono::steady_clock::time_point queuedAt;
  };

  // A live picture that waited too long: a fresher one is queued behind it, or comes soon.
  bool staleLocked(const Item& item) const {
    return video_ && expectsMediaDataInRealTime() && !finished_ && !queue_.empty() &&
           std::chrono::steady_clock::now() - item.queuedAt > kLiveVideoWait;
  }

  bool fullLocked() const {
    return video_ ? queue_.size() >= kVideoQueueFrames : pendingSeconds_ >= kAudioQueueSeconds;
  }

  void run() {
    pthread_setname_np(pthread_self(), video_ ? "movie.video" : "movie.audio");
    auto sink = [this](AVPacket& p) { muxer_->write(track_, p); };
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return aborted_ || finished_ || !queue_.empty(); });
        if (aborted_) return;
        if (queue_.empty()) break;  // finished and nothing left
        item = std::move(queue_.front());
        queue_.pop_front();
        if (!video_) pendingSeconds_ = queue_.empty() ? 0 : pendingSeconds_ - item.sample.duration().seconds();
        if (staleLocked(item)) {
          late_.fetch_add(1);
          continue;
        }
      }
      room_.notify_all();
      if (!encoder_->encode(item.sample, item.movieTime, sink)) dropped_.fetch_add(1);
    }
    encoder_->flush(sink);
  }

  std::shared_ptr<Muxer> muxer_;
  size_t track_;
  std::unique_ptr<Encoder> encoder_;
  bool video_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;  // signalled when the worker took a sample or stopped
  std::deque<Item> queue_;
  double pendingSeconds_ = 0;
  bool running_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  std::atomic<int64_t> dropped_{0};
  std::atomic<int64_t> late_{0};
  std::thread worker_;
};

class QuickTimeWriter final : public AssetWriter {
 public:
  QuickTimeWriter(const std::filesystem::path& path, MovieFileOptions options)
      : muxer_(std::make_shared<Muxer>()), options_(options) {
    setUpFFmpeg();
    muxer_->path = path;
    const char* format = options.fileType == MovieFileType::MPEG4 ? "mp4" : "mov";
    int err = avformat_alloc_output_context2(&muxer_->fmt, nullptr, format, path.c_str());
    if (err < 0 || !muxer_->fmt)
      throw Error(AssetWriterCode::cannotSetUp, "Could not set up a movie at " + path.string() + ": " + errorText(err));
  }

  // An MPEG-4 stream in memory, handed out in segments.
  QuickTimeWriter(SegmentHandler onSegment, double segmentSeconds)
      : QuickTimeWriter("live segments", MovieFileOptions{MovieFileType::MPEG4, true}) {
    muxer_->segments = std::make_unique<SegmentSplitter>(std::move(onSegment));
    segmentSeconds_ = segmentSeconds;
  }

  ~QuickTimeWriter() override {
    for (auto& input : inputs_) input->abort();
  }

  std::shared_ptr<AssetWriterInput> addVideoInput(const VideoSettings& settings) override {
    if (hasVideo_) return nullptr;
    std::string why;
    auto encoder = makeVideoEncoder(settings, &why);
    if (!encoder) {
      muxer_->noteTrackFailure("Could not open a video encoder: " + why);
      return nullptr;
    }
    auto input = addTrack(std::move(encoder), true, kVideoTrackTimeBase);
    if (input) {
      hasVideo_ = true;
      std::lock_guard lock(muxer_->io);
      AVStream* stream = muxer_->tracks.back().stream;
      // QuickTime players want HEVC parameter sets in the sample description ('hvc1').
      if (settings.codec == VideoCodec::HEVC) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
      double fps = settings.compression.expectedSourceFrameRate > 0 ? settings.compression.expectedSourceFrameRate : 30;
      stream->avg_frame_rate = av_d2q(fps, 100000);
    }
    return input;
  }

  std::shared_ptr<AssetWriterInput> addAudioInput(const AudioSettings& settings) override {
    std::string why;
    auto encoder = makeAudioEncoder(settings, &why);
    if (!encoder) {
      muxer_->noteTrackFailure("Could not open an audio encoder: " + why);
      return nullptr;
    }
    return addTrack(std::move(encoder), false, AVRational{1, settings.sampleRate});
  }

  bool startWriting() override {
    std::lock_guard ioLock(muxer_->io);
    {
      std::lock_guard lock(muxer_->state);
      if (muxer_->status != Status::Unknown) return false;
    }
    auto failed = [&](const std::string& why) {
      std::lock_guard lock(muxer_->state);
      muxer_->status = Status::Failed;
      // A track that could not be made is the first reason.
      muxer_->error = muxer_->error.empty() ? why : muxer_->error + "; " + why;
      return false;
    };
    if (inputs_.empty()) return failed("The movie has no tracks");
    AVFormatContext* fmt = muxer_->fmt;
    int err = 0;
    if (muxer_->segments) {
      constexpr int kBufferBytes = 64 * 1024;
      auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
      fmt->pb = buffer ? avio_alloc_context(buffer, kBufferBytes, 1, muxer_.get(), nullptr, &Muxer::writeSegmentBytes,
                                            nullptr)
                       : nullptr;
      if (!fmt->pb) {
        av_free(buffer);
        return failed("Could not set up the segment output");
      }
    } else {
      err = avio_open(&fmt->pb, muxer_->path.c_str(), AVIO_FLAG_WRITE);
      if (err < 0) return failed("Could not create " + muxer_->path.string() + ": " + errorText(err));
    }
    AVDictionary* opts = nullptr;
    if (options_.fragmented) {
      fmt->flush_packets = 1;
      muxer_->flushBeforeKeyframes = !muxer_->segments;
      av_dict_set(&opts, "movflags", kFragmentedMovie, 0);
      // With a picture, a fragment ends at every keyframe; audio alone is cut every half second.
      if (!hasVideo_) av_dict_set(&opts, "frag_duration", kAudioFragmentMicroseconds, 0);
    }
    if (muxer_->segments) {
      // Segments begin at key frames, at most one segment interval apart (the encoder's key-frame
      // limit); a scene cut earlier than half an interval does not start one.
      const std::string half = std::to_string(static_cast<int64_t>(segmentSeconds_ * 500000));
      av_dict_set(&opts, "min_frag_duration", half.c_str(), 0);
    }
    err = avformat_write_header(fmt, &opts);
    av_dict_free(&opts);
    if (err < 0) {
      muxer_->closeOutput();
      return failed("Could not start " + muxer_->path.filename().string() + ": " + errorText(err));
    }
    // The muxer may have changed the stream time bases; packets are rescaled to the final ones.
    for (auto& t : muxer_->tracks)
      if (t.video) t.defaultDuration = av_rescale_q(1, av_inv_q(t.stream->avg_frame_rate), t.stream->time_base);
    {
      std::lock_guard lock(muxer_->state);
      muxer_->onFailure = failureHandler_;
      muxer_->status = Status::Writing;
    }
    for (auto& input : inputs_) input->start();
    return true;
  }

  void startSession(MediaTime sourceTime) override {
    std::lock_guard lock(muxer_->state);
    muxer_->sessionStart = sourceTime;
  }

  void endSession(MediaTime sourceTime) override {
    std::lock_guard lock(muxer_->state);
    muxer_->sessionEnd = sourceTime;
  }

  void finishWriting() override {
    if (!muxer_->writing()) return;
    for (auto& input : inputs_) input->join();
    std::lock_guard ioLock(muxer_->io);
    if (muxer_->writing()) {
      muxer_->flushHeldLocked();
      int err = av_write_trailer(muxer_->fmt);
      if (err < 0) muxer_->fail("Could not finish " + muxer_->path.filename().string(), err);
      if (muxer_->segments && muxer_->fmt->pb) {
        avio_flush(muxer_->fmt->pb);
        muxer_->segments->finish();
      }
    }
    // The end of the movie may still sit in the output's buffer: a full disk shows at the close.
    const int closed = muxer_->closeOutput();
    if (closed < 0) muxer_->fail("Could not finish " + muxer_->path.filename().string(), closed);
    std::lock_guard lock(muxer_->state);
    if (muxer_->status == Status::Writing) muxer_->status = Status::Completed;
    muxer_->keepWholeFragmentsLocked();
  }

  void cancelWriting() override {
    for (auto& input : inputs_) input->abort();
    std::lock_guard ioLock(muxer_->io);
    muxer_->closeOutput();
    std::lock_guard lock(muxer_->state);
    if (muxer_->status == Status::Writing || muxer_->status == Status::Unknown) muxer_->status = Status::Cancelled;
    muxer_->keepWholeFragmentsLocked();
  }

  Status status() const override {
    std::lock_guard lock(muxer_->state);
    return muxer_->status;
  }

  std::string error() const override {
    std::lock_guard lock(muxer_->state);
    return muxer_->error;
  }

 private:
  std::shared_ptr<EncodingInput> addTrack(std::unique_ptr<Encoder> encoder, bool video, AVRational timeBase) {
    std::lock_guard ioLock(muxer_->io);
    {
      std::lock_guard lock(muxer_->state);
      if (muxer_->status != Status::Unknown) return nullptr;
    }
    AVStream* stream = avformat_new_stream(muxer_->fmt, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, &encoder->context()) < 0) {
      muxer_->noteTrackFailure("Could not add a track to " + muxer_->path.filename().string());
      return nullptr;
    }
    stream->time_base = timeBase;
    muxer_->tracks.push_back({stream, encoder->context().time_base, video, 0, nullptr});
    auto input = std::make_shared<EncodingInput>(muxer_, muxer_->tracks.size() - 1, std::move(encoder), video);
    inputs_.push_back(input);
    return input;
  }

  std::shared_ptr<Muxer> muxer_;
  MovieFileOptions options_;
  std::vector<std::shared_ptr<EncodingInput>> inputs_;
  bool hasVideo_ = false;
  double segmentSeconds_ = 0;
};

}  // namespace

std::unique_ptr<AssetWriter> makeQuickTimeWriter(const std::filesystem::path& path) {
  return std::make_unique<QuickTimeWriter>(path, MovieFileOptions{});
}

std::unique_ptr<AssetWriter> makeMovieWriter(const std::filesystem::path& path, MovieFileOptions options) {
  return std::make_unique<QuickTimeWriter>(path, options);
}

std::unique_ptr<AssetWriter> makeSegmentWriter(SegmentHandler onSegment, double segmentSeconds) {
  return std::make_unique<QuickTimeWriter>(std::move(onSegment), segmentSeconds);
}

}  // namespace platform
