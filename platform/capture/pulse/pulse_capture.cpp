#include "platform/capture/pulse/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <optional>

#include "platform/capture/capture_delivery.h"
#include "platform/capture/pulse/capture_timeline.h"
#include "platform/capture/pulse/pulse_connection.h"

namespace platform {

namespace {
constexpr std::chrono::milliseconds kConnectTimeout(3000);
}  // namespace

struct PulseCaptureStream::Session {
  std::unique_ptr<CaptureDelivery> delivery;
  const Clock* clock;
  std::atomic<int64_t>* latencyNanoseconds;
  AudioFormat format;
  size_t fragmentBytes = 0;  // the longest buffer handed on
  std::unique_ptr<CaptureTimeline> timeline;
  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  bool isStreaming = false;  // set under the loop lock once the stream is ready
  // When the latest timing report came, from the one asked for once the first fragment was
  // readable on: the report the server makes as the stream connects may describe the source
  // before this stream joined it (a monitored sink still rendering as far ahead as it did without
  // us, up to seconds).
  std::optional<int64_t> reportHost;
  bool reportAsked = false;

  ~Session() {
    if (!stream) return;
    {
      PulseConnection::Lock lock(*connection);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    connection.reset();  // stops the loop thread
  }

  int64_t nanosecondsOf(size_t bytes) const {
    return static_cast<int64_t>(bytes / static_cast<size_t>(format.bytesPerFrame())) * 1'000'000'000 /
           format.sampleRate;
  }

  static void onState(pa_stream* stream, void* user) {
    auto* session = static_cast<Session*>(user);
    session->connection->signal();
    auto state = pa_stream_get_state(stream);
    bool ended = state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    if (ended && session->isStreaming) {
      session->delivery->postError(Error(PulseAudioCode{pa_context_errno(pa_stream_get_context(stream))},
                                         state == PA_STREAM_FAILED
                                             ? "The capture stream failed: " + session->connection->lastError()
                                             : "The capture source went away"));
    }
  }

  // A timing report came. The latency the stream gives counts the report's way here in, so it
  // holds for the moment the report arrives.
  static void onReport(pa_stream*, void* user) {
    auto* session = static_cast<Session*>(user);
    if (session->reportHost) session->reportHost = session->clock->nowNanoseconds();
  }

  static void onFirstReport(pa_stream* stream, int success, void* user) {
    auto* session = static_cast<Session*>(user);
    if (!success) {
      session->reportAsked = false;  // asked again at the next fragment
      return;
    }
    session->reportHost = session->clock->nowNanoseconds();
    onRead(stream, 0, user);
  }

  // The host time of the first frame not yet read: the latest report's time less the stream's
  // latency then, from that report and what has been read since. Without interpolation it moves
  // only with what is read, so a late reading thread leaves it alone.
  static std::optional<int64_t> firstUnreadFrame(pa_stream* stream, const Session& session) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (!session.reportHost || pa_stream_get_latency(stream, &latency, &negative) != 0) return std::nullopt;
    return *session.reportHost + (negative ? 1 : -1) * static_cast<int64_t>(latency) * 1000;
  }

  // Takes every readable fragment, in buffers of at most a fragment's length (a source may hand
  // over seconds at once), timed by the timeline from the sample count; the host clock's view of
  // each goes along for the timeline to follow. The anchor waits for a timing report asked for
  // once the first fragment is readable; the audio waits in the stream meanwhile.
  static void onRead(pa_stream* stream, size_t, void* user) {
    auto* session = static_cast<Session*>(user);
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
      session->latencyNanoseconds->store(static_cast<int64_t>(timing->source_usec) * 1000);
    }
    if (!session->reportHost) {
      if (!session->reportAsked) {
        pa_operation* asked = pa_stream_update_timing_info(stream, onFirstReport, session);
        session->reportAsked = asked != nullptr;  // else asked again at the next fragment
        if (asked) pa_operation_unref(asked);
      }
      return;
    }
    const std::optional<int64_t> firstFrame = firstUnreadFrame(stream, *session);
    if (!firstFrame && !session->timeline->anchored()) return;
    const size_t piece = session->fragmentBytes;
    size_t offset = 0;
    for (;;) {
      const void* data = nullptr;
      size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) break;
      // A hole (data == null) is silence of its length.
      for (size_t at = 0; at < length; at += piece) {
        const void* bytes = data ? static_cast<const uint8_t*>(data) + at : nullptr;
        std::optional<int64_t> host;
        if (firstFrame) host = *firstFrame + session->nanosecondsOf(offset + at);
        if (auto buffer = session->timeline->take(bytes, std::min(piece, length - at), host)) {
          session->delivery->post(*buffer);
        }
      }
      offset += length;
      pa_stream_drop(stream);
    }
  }
};

PulseCaptureStream::PulseCaptureStream(Config config, SerialQueue& queue, BufferHandler onBuffer, ErrorHandler onError,
                                       const Clock& clock)
    : config_(std::move(config)),
      queue_(queue),
      onBuffer_(std::move(onBuffer)),
      onError_(std::move(onError)),
      clock_(clock) {}

PulseCaptureStream::~PulseCaptureStream() { stop(); }

void PulseCaptureStream::start() {
  if (session_) return;
  const AudioFormat& format = config_.format;
  if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > static_cast<int>(PA_CHANNELS_MAX)) {
    throw Error(PulseAudioCode::invalid, "Unsupported capture format");
  }
  auto session = std::make_unique<Session>();
  session->delivery = std::make_unique<CaptureDelivery>(queue_, onBuffer_, onError_);
  session->clock = &clock_;
  session->latencyNanoseconds = &latencyNanoseconds_;
  session->format = format;
  session->timeline = std::make_unique<CaptureTimeline>(format);
  session->connection = std::make_unique<PulseConnection>(
      config_.streamName.empty() ? "Orvanta capture" : config_.streamName, kConnectTimeout);
  PulseConnection& connection = *session->connection;
  {
    PulseConnection::Lock lock(connection);
    std::string source = config_.sourceName;
    if (config_.defaultSinkMonitor) {
      source = readDevices(connection, kConnectTimeout).defaultSinkMonitorName;
      if (source.empty()) throw Error(PulseAudioCode::noEntity, "The sound server has no default output to capture");
    }
    pa_sample_spec spec{};
    spec.format = format.sampleFormat == SampleFormat::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(format.sampleRate);
    spec.channels = static_cast<uint8_t>(format.channels);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    std::string name = config_.streamName.empty() ? "Capture" : config_.streamName;
    session->stream = pa_stream_new(connection.context(), name.c_str(), &spec, &map);
    if (!session->stream) connection.fail("Could not create the capture stream");
    pa_stream_set_state_callback(session->stream, Session::onState, session.get());
    pa_stream_set_read_callback(session->stream, Session::onRead, session.get());
    pa_stream_set_latency_update_callback(session->stream, Session::onReport, session.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::max(1, config_.fragmentMilliseconds)) * PA_USEC_PER_MSEC, &spec));
    session->fragmentBytes = attr.fragsize;
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                (source.empty() ? 0 : PA_STREAM_DONT_MOVE));
    if (pa_stream_connect_record(session->stream, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0) {
      connection.fail("Could not record from " + (source.empty() ? std::string("the default source") : source));
    }
    pa_stream* stream = session->stream;
    bool ready = connection.waitFor(
        [stream] {
          auto state = pa_stream_get_state(stream);
          return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        },
        kConnectTimeout);
    if (!ready || pa_stream_get_state(stream) != PA_STREAM_READY) {
      connection.fail("Could not record from " + (source.empty() ? std::string("the default source") : source));
    }
    session->isStreaming = true;
  }
  session_ = std::move(session);
}

void PulseCaptureStream::stop() {
  if (!session_) return;
  session_->delivery->close();
  session_.reset();
}

double PulseCaptureStream::latencySeconds() const { return static_cast<double>(latencyNanoseconds_.load()) / 1e9; }

}  // namespace platform
