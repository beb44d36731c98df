// CaptureClient: whoever records from a capture source. Every source (the screen with the
// computer's own sound, the camera with the microphone) works the same way:
//
//   source.start(what, client);   // returns at once; the work runs on the source's own queue
//   ...                           // the client hears frame / started / failed / dropped
//   source.stop();                // returns at once; the client hears nothing more
//   source.drain();               // waits for the starts and stops before it, and every buffer on its way
//
// A source tells the client of its latest start, and no other: a newer start or a stop replaces
// it at the moment the source's own queue carries them out, so a buffer or report of an earlier
// configuration never reaches a newer client. Calls arrive on the source's queues: buffers and
// `started` on the track's delivery queue (or the source's own queue when a live track is reused),
// failures of a start on the source's own queue, failures of a running track on its delivery
// queue. A client must not block: the capture threads wait for it.
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "platform/media/buffers/sample_buffer.h"

namespace recorder {

// The tracks a take is recorded from.
enum class CaptureTrack { screen, systemAudio, camera, microphone };

constexpr std::string_view rawValue(CaptureTrack track) {
  switch (track) {
    case CaptureTrack::screen: return "screen";
    case CaptureTrack::systemAudio: return "system audio";
    case CaptureTrack::camera: return "camera";
    case CaptureTrack::microphone: return "microphone";
  }
  return "screen";
}

class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  // A buffer of `track`, in the track's order.
  virtual void frame(CaptureTrack track, const platform::SampleBuffer& buffer) = 0;
  // `track` delivers for this start: said once per start, again at once when a start finds the
  // track already live.
  virtual void started(CaptureTrack track) = 0;
  // `track` did not start, or stopped by itself; it delivers nothing more until the next start.
  virtual void failed(CaptureTrack track, const platform::Error& error) = 0;
  // The source let a buffer of `track` go without handing it on, and why.
  virtual void dropped(CaptureTrack track, std::string_view reason) = 0;
};

}  // namespace recorder
