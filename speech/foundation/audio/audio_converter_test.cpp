#include "speech/foundation/audio/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/core/error.h"
#include "speech/foundation/testing/tone_wav.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

using platform::AudioPayload;
using platform::SampleFormat;

AudioPayload tone(int rate, int channels, int frames, double frequency) {
  AudioPayload p;
  p.format = {rate, channels, SampleFormat::Float32};
  p.bytes.resize(static_cast<size_t>(frames) * channels * 4);
  auto* f = reinterpret_cast<float*>(p.bytes.data());
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      f[i * channels + c] = 0.5f * std::sin(2 * M_PI * frequency * i / rate) + 0.01f * c;
  return p;
}

TEST(AudioConverterTest, BuffersOfEveryShapeBecomeTargetSamples) {
  const AudioConverter converter;
  struct Case {
    const char* label;
    int rate, channels, frames;
    size_t minCount, maxCount;
  } cases[] = {
      {"already 16 kHz mono", 16000, 1, 1000, 1000, 1000},
      {"48 kHz stereo", 48000, 2, 4800, 1590, 1610},
      {"44.1 kHz mono", 44100, 1, 44100, 15990, 16010},
      {"6 channels at 48 kHz", 48000, 6, 4800, 1600, 1600},
      {"6 channels at 16 kHz", 16000, 6, 100, 100, 100},
      {"empty, target format", 16000, 1, 0, 0, 0},
      {"empty, 6 channels", 48000, 6, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = converter.resampleBuffer(tone(c.rate, c.channels, c.frames, 440));
    EXPECT_GE(out.size(), c.minCount);
    EXPECT_LE(out.size(), c.maxCount);
    if (c.frames >= 1000) {
      EXPECT_NEAR(testing::estimateFrequency(out, 16000), 440, 3);
    }
  }
  // The target format passes through sample for sample.
  auto in = tone(16000, 1, 50, 300);
  auto same = converter.resampleBuffer(in);
  EXPECT_EQ(std::memcmp(same.data(), in.bytes.data(), in.bytes.size()), 0);
}

TEST(AudioConverterTest, ManyChannelsAreAveragedAndLinearlyResampled) {
  const AudioConverter converter;
  AudioPayload p;
  p.format = {32000, 3, SampleFormat::Float32};
  const std::vector<float> frames = {0, 3, 6, 3, 6, 9, 6, 9, 12};  // means 3, 6, 9
  p.bytes.resize(frames.size() * 4);
  std::memcpy(p.bytes.data(), frames.data(), p.bytes.size());
  // Ratio 2: positions 0 and 2 (the last output falls on the final input frame and copies it).
  auto halved = converter.resampleBuffer(p);
  EXPECT_EQ(halved, (std::vector<float>{3}));
  p.format.sampleRate = 24000;  // ratio 1.5: positions 0 and 1.5
  EXPECT_EQ(converter.resampleBuffer(p), (std::vector<float>{3, 7.5f}));
}

TEST(AudioConverterTest, SampleBuffersAreAlwaysConverted) {
  const AudioConverter converter;
  auto payload = std::make_shared<AudioPayload>(tone(48000, 2, 4800, 1000));
  auto out = converter.resampleSampleBuffer(platform::SampleBuffer::audio(payload, platform::MediaTime::zero()));
  EXPECT_NEAR(static_cast<double>(out.size()), 1600, 10);
  try {
    converter.resampleSampleBuffer(platform::SampleBuffer());
    ADD_FAILURE() << "no error";
  } catch (const AudioConverterError& e) {
    EXPECT_EQ(e.kind(), AudioConverterError::Kind::sampleBufferFormatMissing);
    EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
  }
  auto empty = std::make_shared<AudioPayload>(tone(48000, 2, 0, 1000));
  EXPECT_EQ(
      converter.extractAVAudioPCMBuffer(platform::SampleBuffer::audio(empty, platform::MediaTime::zero())).frameCount(),
      0);
}

TEST(AudioConverterTest, FilesAreReadWholeInTheTargetFormat) {
  testing_support::TempDir dir;
  testing::writeToneWav(dir.path() / "tone.wav", 48000, 2, 1.0, 440);
  testing::writeToneWav(dir.path() / "surround.wav", 48000, 6, 0.5, 440);
  std::ofstream(dir.path() / "text.wav") << "not audio at all";
  const AudioConverter converter;
  auto stereo = converter.resampleAudioFile(dir.path() / "tone.wav");
  EXPECT_NEAR(static_cast<double>(stereo.size()), 16000, 32);
  EXPECT_NEAR(testing::estimateFrequency(stereo, 16000), 440, 2);
  auto surround = converter.resampleAudioFile(dir.path() / "surround.wav");
  EXPECT_EQ(surround.size(), 8000u);
  EXPECT_NEAR(testing::estimateFrequency(surround, 16000), 440, 2);
  EXPECT_THROW(converter.resampleAudioFile(dir.path() / "text.wav"), platform::Error);
  EXPECT_THROW(converter.resampleAudioFile(dir.path() / "missing.wav"), platform::Error);
}

TEST(AudioWAVTest, HeaderAndSamples) {
  auto le16 = [](const std::string& s, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
  };
  auto le32 = [](const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
  };
  struct Case {
    std::vector<float> in;
    std::vector<int16_t> out;
  } cases[] = {{{0.5f, -0.25f}, {32767, -16383}}, {{0, 0}, {0, 0}}, {{}, {}}, {{-1, 1}, {-32767, 32767}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    const auto wav = AudioWAV::data(c.in, 16000);
    ASSERT_EQ(wav.size(), 44 + 2 * c.in.size());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 36 + 2 * c.in.size());
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le32(wav, 28), 32000u);
    EXPECT_EQ(le16(wav, 32), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(le32(wav, 40), 2 * c.in.size());
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(le16(wav, 44 + 2 * i), c.out[i]);
  }
}

}  // namespace
}  // namespace auralith
