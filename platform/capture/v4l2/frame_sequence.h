// FrameSequence: the frames a V4L2 camera lost between the buffers read from it. The driver
// numbers every frame the device captured, also those it dropped for want of a free buffer, so a
// gap in the sequence numbers of dequeued buffers is frames lost there.
//
//   platform::FrameSequence sequence;
//   int64_t lost = sequence.gapBefore(buffer.sequence);
//
// Threading: one reader thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

class FrameSequence {
 public:
  // The frames lost between the previous buffer and this one with `sequence`. A number that
  // does not move forward (a driver that numbers nothing, a restart) counts nothing.
  int64_t gapBefore(uint32_t sequence) {
    const std::optional<uint32_t> previous = std::exchange(last_, sequence);
    if (!previous) return 0;
    const uint32_t step = sequence - *previous;  // wraps around with the counter
    return step >= 1 && step < (1u << 31) ? step - 1 : 0;
  }

 private:
  std::optional<uint32_t> last_;
};

}  // namespace platform
