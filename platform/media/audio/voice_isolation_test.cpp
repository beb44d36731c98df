#include "platform/media/audio/voice_isolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/core/error.h"

namespace platform {
namespace {

// A 440 Hz tone that is on for 0.5 s and off for 0.5 s, over steady noise 26 dB below it.
std::vector<float> toneOverNoise(int frames) {
  std::vector<float> v(frames);
  uint32_t seed = 99;
  for (int i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    float noise = (static_cast<float>(seed >> 8) / (1 << 24) - 0.5f) * 0.05f;
    float tone = (i / 24000) % 2 ? 0.0f : 0.3f * std::sin(2 * 3.14159265f * 440 * i / 48000);
    v[i] = tone + noise;
  }
  return v;
}

double rmsDb(const std::vector<float>& v, int from, int to) {
  double sum = 0;
  for (int i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return 10 * std::log10(sum / (to - from) + 1e-20);
}

TEST(VoiceIsolationTest, TakesOutSteadyNoiseAndKeepsTheToneInAnyChunking) {
  const std::vector<float> input = toneOverNoise(48000 * 4);
  VoiceIsolation whole(48000);
  std::vector<float> once = input;
  whole.process(once);

  VoiceIsolation pieces(48000);
  std::vector<float> chunked = input;
  const size_t sizes[] = {1, 479, 480, 1000, 4096};
  for (size_t at = 0, k = 0; at < chunked.size(); ++k) {
    size_t n = std::min(sizes[k % 5], chunked.size() - at);
    pieces.process(std::span(chunked).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(once, chunked);

  const int delay = whole.latencyFrames();
  EXPECT_GE(delay, 480);
  // The last second: tone in 3.0-3.5 s, noise alone in 3.5-4.0 s (shifted by the delay).
  const int toneFrom = 144000 + 2400, toneTo = 168000 - 2400, gapFrom = 168000 + 4800, gapTo = 192000 - delay;
  EXPECT_LT(rmsDb(once, gapFrom + delay, gapTo + delay), rmsDb(input, gapFrom, gapTo) - 10);
  EXPECT_NEAR(rmsDb(once, toneFrom + delay, toneTo + delay), rmsDb(input, toneFrom, toneTo), 2);
}

TEST(VoiceIsolationTest, RefusesRatesTheSuppressorCannotTake) {
  for (int rate : {44100, 22050, 0}) {
    SCOPED_TRACE(rate);
    try {
      VoiceIsolation isolation(rate);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "VoiceIsolation");
      EXPECT_EQ(e.code(), 1);
    }
  }
}

}  // namespace
}  // namespace platform
