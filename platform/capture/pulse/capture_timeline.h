// CaptureTimeline: the presentation times of one continuous audio capture stream, and its
// fragments as sample buffers.
//
// A sound server hands over every sample in order, so a fragment's time is the count of samples
// before it: the first fragment is anchored to the host clock and each later one starts exactly
// where the one before it ended. What the host clock says of a fragment (when the server's latest
// timing report came, less the stream's latency) jitters with the scheduling of the threads that
// make and read the reports, by up to seconds on a busy machine; it is followed only when it stays more than
// `kDriftThreshold` away from the sample count (the device's clock and the host's drift apart,
// or samples were lost), and then through a correction of at most `kMaxCorrection` of each
// fragment's length: a gap before a fragment when the samples fall behind the host clock, the
// first frames of a fragment left out when they run ahead of it. Neighbouring buffers never
// overlap. A hole the server reports is silence of its exact length.
//
//   CaptureTimeline timeline({48000, 2, SampleFormat::Float32});
//   if (auto buffer = timeline.take(data, bytes, hostNanoseconds)) deliver(*buffer);
//
// Threading: one thread at a time (the stream's reading thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/media/buffers/sample_buffer.h"

namespace platform {

class CaptureTimeline {
 public:
  // How far the host clock may be from the sample count before the times follow it.
  static constexpr int64_t kDriftThreshold = 40'000'000;  // nanoseconds
  // The host clock's distance is the least one seen over a window of this much host time: a late
  // reading thread only ever makes the host's times later.
  static constexpr int64_t kDriftWindow = 1'000'000'000;  // nanoseconds
  // The most a correction moves the times, as a part of the fragment it is applied to.
  static constexpr double kMaxCorrection = 0.01;

  explicit CaptureTimeline(AudioFormat format);

  // The buffer of one fragment of `length` bytes whose first frame the host clock puts at
  // `hostNanoseconds` (unknown: the times go on from the sample count alone; the first fragment
  // needs it); `data` null is a hole (silence). Empty when nothing of it is kept (a correction left
  // out all of a tiny fragment, or no anchor).
  std::optional<SampleBuffer> take(const void* data, size_t length, std::optional<int64_t> hostNanoseconds);
  // Whether the first fragment has been taken.
  bool anchored() const { return anchor_.has_value(); }

 private:
  int64_t nanosecondsOf(int64_t frames) const;  // rounded up, so a buffer never ends after the next starts
  void measure(int64_t distance, int64_t hostNanoseconds);

  AudioFormat format_;
  std::optional<int64_t> anchor_;  // host time of the first frame
  int64_t frames_ = 0;             // frames kept since the anchor
  int64_t shift_ = 0;              // corrections forward, nanoseconds
  int64_t pending_ = 0;            // correction still to make: > 0 forward, < 0 back
  int64_t windowStart_ = 0;
  int64_t windowLeast_ = std::numeric_limits<int64_t>::max();
};

}  // namespace platform
