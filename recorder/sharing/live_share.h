// The live share of a rolling take, as the take session sees it: microphone buffers that the
// take's movie writer accepted are handed to the share's own writer.
//
// Threading: `appendAudio` is called from the microphone queue; it never blocks (a buffer the
// share cannot take right now is dropped without notice).
#pragma once

#include "platform/media/sample_buffer.h"

namespace recorder {

class LiveShare {
 public:
  virtual ~LiveShare() = default;
  virtual void appendAudio(const platform::SampleBuffer& sample) = 0;
};

}  // namespace recorder
