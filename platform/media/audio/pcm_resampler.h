// PcmResampler: converts one buffer of interleaved PCM (any rate, channel count, float32 or
// int16) to interleaved 32-bit float samples at another rate and channel count with
// libswresample, draining what the resampler holds at the end (one buffer is the whole stream).
// PcmConverter does the same for a stream of buffers of one format: it keeps the resampler's
// state from buffer to buffer, so a live stream is converted without seams.
//
//   auto mono16k = platform::PcmResampler::convert(payload, 16000, 1);
//   platform::PcmConverter converter(micFormat, 16000, 1);
//   for (auto& b : buffers) append(converter.convert(b));
//
// Threading: PcmResampler is stateless (any thread); a PcmConverter serves one thread at a time.
// Errors: platform::Error(PcmResamplerCode::cannotSetUp, …) when libswresample cannot set up the conversion,
// 2 when a conversion fails (also for a buffer of another format than the converter's).
#pragma once

#include <memory>
#include <vector>

#include "platform/media/buffers/sample_buffer.h"

namespace platform {

namespace PcmResampler {
std::vector<float> convert(const AudioPayload& input, int outRate, int outChannels);
}  // namespace PcmResampler

class PcmConverter {
 public:
  PcmConverter(const AudioFormat& input, int outRate, int outChannels);
  ~PcmConverter();
  PcmConverter(PcmConverter&&) noexcept;
  PcmConverter& operator=(PcmConverter&&) noexcept;

  const AudioFormat& inputFormat() const;
  // The converted samples that are ready; the resampler keeps a few for the next buffer.
  std::vector<float> convert(const AudioPayload& input);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
