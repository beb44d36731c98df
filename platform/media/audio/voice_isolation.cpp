#include "platform/media/audio/voice_isolation.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <vector>

#include "platform/core/error.h"

namespace platform {

namespace {
// The suppressor's own delay at 48 kHz (its band split and overlap-add), measured by lining up
// input and output envelopes; the 10 ms framing comes on top.
constexpr int kSuppressorDelayFrames = 335;
}  // namespace

struct VoiceIsolation::State {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  int rate = 0;
  size_t frameLength = 0;
  std::vector<float> input;   // the 10 ms frame being filled
  std::vector<float> output;  // the previous frame, processed, handed out as the next one fills
  size_t fill = 0;
};

VoiceIsolation::VoiceIsolation(int sampleRate) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000)
    throw Error(VoiceIsolationCode::cannotStart, "unsupported sample rate " + std::to_string(sampleRate) + " Hz");
  s.apm.reset(webrtc::AudioProcessing::Create());
  if (!s.apm) throw Error(VoiceIsolationCode::cannotStart, "the noise suppressor could not be made");
  if (s.apm->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError ||
      s.apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh) != webrtc::AudioProcessing::kNoError)
    throw Error(VoiceIsolationCode::cannotStart, "the noise suppressor could not be switched on");
  s.rate = sampleRate;
  s.frameLength = static_cast<size_t>(sampleRate / 100);
  s.input.assign(s.frameLength, 0.0f);
  s.output.assign(s.frameLength, 0.0f);
}

VoiceIsolation::~VoiceIsolation() = default;

int VoiceIsolation::latencyFrames() const {
  return static_cast<int>(state_->frameLength) + kSuppressorDelayFrames * state_->rate / 48000;
}

void VoiceIsolation::process(std::span<float> samples) {
  auto& s = *state_;
  for (float& x : samples) {
    s.input[s.fill] = x;
    x = s.output[s.fill];
    if (++s.fill < s.frameLength) continue;
    s.fill = 0;
    const float* src[1] = {s.input.data()};
    float* dst[1] = {s.output.data()};
    int err = s.apm->ProcessStream(src, s.frameLength, s.rate, webrtc::AudioProcessing::kMono, s.rate,
                                   webrtc::AudioProcessing::kMono, dst);
    if (err != webrtc::AudioProcessing::kNoError)
      throw Error(VoiceIsolationCode::processingFailed,
                  "the noise suppressor failed (error " + std::to_string(err) + ")");
  }
}

}  // namespace platform
