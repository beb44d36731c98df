// VoiceIsolation: takes steady background noise (hiss, hum, fans, room tone) out of a voice
// recording, streaming over mono 32-bit float samples. Built on WebRTC's noise suppressor at its
// strongest level, which works on 10 ms frames: the output is the input delayed by
// `latencyFrames()` samples, and the same count of samples comes out as goes in.
//
//   platform::VoiceIsolation isolation(48000);
//   isolation.process(chunk);  // in place, any chunk length
//
// Threading: one thread at a time.
// Errors: the constructor throws platform::Error(VoiceIsolationCode::cannotStart, ...) for a sample rate the
// suppressor does not take (it takes 8, 16, 32 and 48 kHz); `process` throws ("VoiceIsolation",
// 2, ...) when the suppressor fails on a frame.
#pragma once

#include <memory>
#include <span>

namespace platform {

class VoiceIsolation {
 public:
  explicit VoiceIsolation(int sampleRate);
  ~VoiceIsolation();
  VoiceIsolation(const VoiceIsolation&) = delete;
  VoiceIsolation& operator=(const VoiceIsolation&) = delete;

  void process(std::span<float> samples);
  // The delay from input to output, in samples.
  int latencyFrames() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
