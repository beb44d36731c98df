#include "tools/voxmend/voice_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace VoiceDSP {
namespace {

std::vector<float> sine(double hz, double peak, int frames) {
  std::vector<float> v(frames);
  for (int i = 0; i < frames; ++i)
    v[i] = static_cast<float>(peak * std::sin(2 * std::numbers::pi * hz * i / sampleRate));
  return v;
}

// A speech-like test signal: a tone whose level swings by 40 dB every 0.3 s, with sharp peaks.
std::vector<float> varying(int frames) {
  std::vector<float> v(frames);
  uint32_t seed = 12345;
  for (int i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    double noise = (static_cast<double>(seed >> 8) / (1 << 24)) - 0.5;
    double envelope = (i / 14400) % 2 ? 0.9 : 0.009;
    v[i] = static_cast<float>(envelope * (std::sin(i * 0.05) + noise));
  }
  return v;
}

TEST(VoiceDspTest, KWeightedBlocksMeasureTheReferenceSine) {
  struct Case {
    const char* name;
    std::vector<float> signal;
    std::optional<double> loudness;
  } cases[] = {
      {"997 Hz at full scale", sine(997, 1.0, 48000 * 3), -3.01},
      {"997 Hz at -20 dB", sine(997, 0.1, 48000 * 3), -23.01},
      {"silence", std::vector<float>(48000 * 3, 0.0f), std::nullopt},
      {"DC settles to nothing", std::vector<float>(48000 * 3, 0.5f), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks meter;
    meter.add(c.signal);
    ASSERT_EQ(meter.meanSquares.size(), 7u);
    // The first block holds the filters' settling; measure the settled ones.
    std::vector<double> settled(meter.meanSquares.begin() + 2, meter.meanSquares.end());
    auto loudness = loudnessDb(settled);
    ASSERT_EQ(loudness.has_value(), c.loudness.has_value());
    if (loudness) {
      EXPECT_NEAR(*loudness, *c.loudness, 0.02);
    }
  }
}

TEST(VoiceDspTest, BlocksCountWholeBlocksAndALongEnoughOpenOne) {
  struct Case {
    int frames;
    size_t finished, all;
  } cases[] = {{19199, 0, 1}, {19200, 1, 1}, {19200 + 4800, 1, 1}, {19200 + 4801, 1, 2}, {4800, 0, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    Blocks meter;
    meter.add(sine(440, 0.5, c.frames));
    EXPECT_EQ(meter.meanSquares.size(), c.finished);
    EXPECT_EQ(meter.all().size(), c.all);
  }
}

TEST(VoiceDspTest, GainRuleAimsAtMinus16AndClamps) {
  struct Case {
    std::optional<double> loudness;
    double gain;
  } cases[] = {{std::nullopt, 0}, {-50, 24}, {0, -12}, {-20, 4}, {-16, 0}, {-40, 24}, {-4, -12}, {-39.5, 23.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loudness.value_or(1));
    EXPECT_DOUBLE_EQ(gainDb(c.loudness), c.gain);
  }
}

TEST(VoiceDspTest, LoudnessGatesQuietBlocks) {
  const double full = 1.0 / std::pow(10.0, -0.691 / 10);  // a block mean square that reads 0 LUFS
  struct Case {
    const char* name;
    std::vector<double> blocks;
    std::optional<double> loudness;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"all below -70", {1e-9, 1e-10}, std::nullopt},
      {"one loud block", {full}, 0.0},
      {"a block 20 dB down drops at the relative gate", {full, full, full * 0.01}, 0.0},
      {"a block 6 dB down stays", {full, full * 0.25}, 10 * std::log10(0.625)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loudness = loudnessDb(c.blocks);
    ASSERT_EQ(loudness.has_value(), c.loudness.has_value());
    if (loudness) {
      EXPECT_NEAR(*loudness, *c.loudness, 1e-9);
    }
  }
}

TEST(VoiceDspTest, CompressorAndExpanderCurves) {
  struct Case {
    double level, reduction, expansion;
  } cases[] = {{-60, 0, -14}, {-55, 0, -14}, {-50, 0, -4}, {-48, 0, 0}, {-32, 0, 0},
               {-28, 0.5, 0}, {-24, 2, 0},   {-16, 6, 0},  {0, 14, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_NEAR(Compressor::reductionDb(c.level), c.reduction, 1e-12);
    EXPECT_NEAR(Compressor::expansionDb(c.level), c.expansion, 1e-12);
  }
}

TEST(VoiceDspTest, CompressorLowersLoudPartsAndGatesQuietOnes) {
  // A tone peaking at -6 dBFS: the detector follows the squared signal fast upwards and slowly
  // downwards, so it settles between the tone's mean square (-9 dB) and its peak (-6 dB), and the
  // tone loses between 9.5 and 11 dB.
  Compressor loud(0);
  std::vector<float> tone = sine(1000, 0.5, 48000 * 2);
  loud.process(tone);
  float peak = 0;
  for (int i = 48000; i < 96000; ++i) peak = std::max(peak, std::abs(tone[i]));
  EXPECT_LE(20 * std::log10(peak), -6 - Compressor::reductionDb(10 * std::log10(0.125)));
  EXPECT_GE(20 * std::log10(peak), -6 - Compressor::reductionDb(-6) - 0.01);

  // A tone at -60 dBFS is cut by the expander's full 14 dB.
  Compressor quiet(0);
  std::vector<float> hum = sine(1000, 0.001, 48000 * 2);
  quiet.process(hum);
  EXPECT_NEAR(quiet.gateGain, std::pow(10.0, -14.0 / 20), 1e-3);
}

TEST(VoiceDspTest, LimiterDelaysByItsLookaheadAndNeverExceedsTheCeiling) {
  Limiter limiter(0);
  std::vector<float> impulse(1000, 0.0f);
  impulse[100] = 1.0f;
  std::vector<float> out = impulse;
  limiter.process(out);
  EXPECT_FLOAT_EQ(std::abs(out[100 + Limiter::lookahead]), ceiling);
  for (size_t i = 0; i < out.size(); ++i)
    if (i != 100 + Limiter::lookahead) {
      EXPECT_EQ(out[i], 0.0f) << i;
    }
  // The gain starts falling as the peak enters, 1/60 of the way per sample.
  EXPECT_LT(limiter.g, 1.0f);

  Limiter hot(12);
  std::vector<float> loud = varying(48000 * 3);
  std::vector<float> limited = loud;
  hot.process(limited);
  float peak = 0;
  for (float x : limited) peak = std::max(peak, std::abs(x));
  EXPECT_LE(peak, ceiling * (1 + 1e-6f));  // the need times the sample may round up by one step
  EXPECT_GT(peak, ceiling * 0.99f);
  for (int i = 0; i < Limiter::lookahead; ++i) EXPECT_EQ(limited[i], 0.0f);
  // Quiet stretches pass delayed and only amplified once the gain has recovered.
  const int quietSample = 14400 * 2 + 12000;
  EXPECT_NEAR(limited[quietSample + Limiter::lookahead], loud[quietSample] * std::pow(10.0f, 0.6f), 5e-4);
}

// A full-scale 12 kHz sine sampled 45 degrees off its crests has samples of only 0.707: no sample
// is over the ceiling, but the wave between them is, and a true-peak meter sees it.
TEST(VoiceDspTest, LimiterHoldsPeaksBetweenSamples) {
  std::vector<float> wave(48000);
  for (size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<float>(
        std::sin(2 * std::numbers::pi * 12000 * static_cast<double>(i) / 48000 + std::numbers::pi / 4));
  Limiter limiter(0);
  limiter.process(wave);
  float settled = 0;
  for (size_t i = 24000; i < wave.size(); ++i) settled = std::max(settled, std::abs(wave[i]));
  // Crests of the limited wave at the ceiling: its samples at 0.707 of it (the short interpolator
  // reads a wave this close to the top of the band some 0.04 dB low).
  EXPECT_LE(settled, ceiling * 0.7072f * 1.005f);
  EXPECT_GT(settled, ceiling * 0.69f);
}

TEST(VoiceDspTest, LagSearchLinesUpEnvelopes) {
  std::vector<float> envelope(1200);
  for (size_t i = 0; i < envelope.size(); ++i)
    envelope[i] = static_cast<float>(std::abs(std::sin(i * 0.037)) + (i % 7) * 0.1);
  std::vector<float> delayed(5, 0.0f);
  delayed.insert(delayed.end(), envelope.begin(), envelope.end() - 5);
  std::vector<float> constant(1200, 0.3f);
  std::vector<float> shortOne(envelope.begin(), envelope.begin() + 800);
  struct Case {
    const char* name;
    std::vector<float> input, output;
    std::optional<int> lag;
  } cases[] = {
      {"equal", envelope, envelope, 0},
      {"output 5 values later", envelope, delayed, 5 * 48},
      {"constant input", constant, envelope, std::nullopt},
      {"800 values are too few", shortOne, shortOne, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lag(c.input, c.output, 48, 19200), c.lag);
  }
  // An envelope repeating every 10 values (mains hum) matches itself 10 values on too: a search
  // kept near the expected delay finds the true one.
  std::vector<float> hum(1200);
  for (size_t i = 0; i < hum.size(); ++i) hum[i] = static_cast<float>(std::abs(std::sin(i * std::numbers::pi / 10)));
  std::vector<float> humLater(17, 0.0f);
  humLater.insert(humLater.end(), hum.begin(), hum.end() - 17);
  EXPECT_EQ(lag(hum, humLater, 48, 19 * 48, 15 * 48), 17 * 48);
}

TEST(VoiceDspTest, ChunkedProcessingEqualsOneShot) {
  const std::vector<float> signal = varying(48000 * 4 + 123);
  const size_t chunkSizes[] = {1, 97, 4096, 48000};

  Blocks wholeMeter;
  wholeMeter.add(signal);
  std::vector<float> wholeCompressed = signal, wholeLimited = signal;
  Compressor(6).process(wholeCompressed);
  Limiter(6).process(wholeLimited);

  for (size_t chunk : chunkSizes) {
    SCOPED_TRACE(chunk);
    Blocks meter;
    Compressor compressor(6);
    Limiter limiter(6);
    std::vector<float> compressed = signal, limited = signal;
    for (size_t at = 0; at < signal.size(); at += chunk) {
      size_t n = std::min(chunk, signal.size() - at);
      meter.add(std::span(signal).subspan(at, n));
      compressor.process(std::span(compressed).subspan(at, n));
      limiter.process(std::span(limited).subspan(at, n));
    }
    EXPECT_EQ(meter.all(), wholeMeter.all());
    EXPECT_EQ(compressed, wholeCompressed);
    EXPECT_EQ(limited, wholeLimited);
  }
}

}  // namespace
}  // namespace VoiceDSP
