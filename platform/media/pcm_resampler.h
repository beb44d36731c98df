// PcmResampler: converts one buffer of interleaved PCM (any rate, channel count, float32 or
// int16) to interleaved 32-bit float samples at another rate and channel count with
// libswresample, draining what the resampler holds at the end (one buffer is the whole stream).
//
//   auto mono16k = platform::PcmResampler::convert(payload, 16000, 1);
//
// Threading: stateless; any thread.
// Errors: platform::Error("PcmResampler", 1, …) when libswresample cannot set up the conversion.
#pragma once

#include <vector>

#include "platform/media/sample_buffer.h"

namespace platform {

namespace PcmResampler {
std::vector<float> convert(const AudioPayload& input, int outRate, int outChannels);
}  // namespace PcmResampler

}  // namespace platform
