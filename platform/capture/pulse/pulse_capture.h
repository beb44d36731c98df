// PulseCaptureStream: records one PulseAudio source (a microphone, or the default sink's monitor
// for the computer's own audio) and hands the audio on as sample buffers timed on the host clock.
//
//   platform::PulseCaptureStream mic({.format = {48000, 1}, .streamName = "Microphone"}, queue,
//                                    [](const platform::SampleBuffer& b) { ... },
//                                    [](const platform::Error& e) { ... });
//   mic.start();   // throws when the server or the source can't be reached
//   ...
//   mic.stop();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/time/clock.h"
#include "platform/core/error.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"

namespace platform {

// Buffers follow one another without gap or overlap: their presentation times count the samples
// delivered since the start, anchored to the host clock at the first fragment and following it
// only slowly (CaptureTimeline). A hole the server reports arrives as silence of its length.
//
// Threading: start(), stop() and the destructor are called by the owner, one at a time, never on
// `queue` for start(). Buffers and errors arrive on `queue`; after stop() returns none arrives.
// latencySeconds() may be called from any thread.
class PulseCaptureStream {
 public:
  struct Config {
    std::string sourceName;           // a PulseAudio source name; empty = the server's default source
    bool defaultSinkMonitor = false;  // capture the default sink's monitor instead (system audio)
    AudioFormat format;               // e.g. 48000 Hz, 2 channels, Float32 interleaved
    std::string streamName;           // shown by the sound server
    int fragmentMilliseconds = 20;
  };
  using BufferHandler = std::function<void(const SampleBuffer&)>;  // runs on `queue`
  using ErrorHandler = std::function<void(const Error&)>;          // runs on `queue` (server gone, source gone)

  PulseCaptureStream(Config config, SerialQueue& queue, BufferHandler onBuffer, ErrorHandler onError,
                     const Clock& clock = MonotonicClock::shared());
  ~PulseCaptureStream();  // stops
  PulseCaptureStream(const PulseCaptureStream&) = delete;
  PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

  // Throws platform::Error(PulseAudioCode::…) when the server or the source can't be reached.
  // Starting a running stream does nothing.
  void start();
  // Idempotent; no callback runs after it returns.
  void stop();
  // The stream's reported source latency; 0 before the first timing report.
  double latencySeconds() const;

 private:
  struct Session;  // the connection, stream and delivery of one start()

  Config config_;
  SerialQueue& queue_;
  BufferHandler onBuffer_;
  ErrorHandler onError_;
  const Clock& clock_;
  std::unique_ptr<Session> session_;
  std::atomic<int64_t> latencyNanoseconds_{0};
};

}  // namespace platform
