#include "platform/media/decode/audio_file_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/core/error.h"
#include "tests/support/media_fixtures.h"

namespace platform {
namespace {

using testing_support::fixtureMovie;
using testing_support::scratchFolder;

struct Decoded {
  std::vector<float> samples;
  MediaTime firstTime = MediaTime::invalid();
  double maxTimeGap = 0;  // largest difference between a run's time and the end of the previous run
};

Decoded decode(AudioFileReader& reader) {
  Decoded d;
  const int rate = reader.options().sampleRate, channels = reader.options().channels;
  AudioChunk chunk;
  while (reader.read(chunk)) {
    EXPECT_FALSE(chunk.samples.empty());
    EXPECT_EQ(chunk.samples.size() % channels, 0u);
    double expected = d.firstTime.isValid()
                          ? d.firstTime.seconds() + static_cast<double>(d.samples.size() / channels) / rate
                          : chunk.time.seconds();
    if (!d.firstTime.isValid()) d.firstTime = chunk.time;
    d.maxTimeGap = std::max(d.maxTimeGap, std::abs(chunk.time.seconds() - expected));
    d.samples.insert(d.samples.end(), chunk.samples.begin(), chunk.samples.end());
  }
  return d;
}

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::max(p, std::abs(x));
  return p;
}

TEST(AudioFileReaderTest, ConvertsAnyTrackToTheChosenRateAndChannels) {
  // ffmpeg's sine source has a peak of 1/8.
  auto stereoAac = fixtureMovie("tone-44k-stereo.m4a", "-f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a aac");
  auto monoWav = fixtureMovie("tone-48k-mono.wav", "-f lavfi -i sine=f=1000:r=48000:d=1.5 -c:a pcm_s16le");
  auto movie = fixtureMovie("tone-movie.mov",
                            "-f lavfi -i color=c=blue:s=160x120:r=10:d=1 -f lavfi -i sine=f=300:r=22050:d=1 "
                            "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest");
  // A quiet mono track first, then a louder stereo one that FFmpeg would pick by itself.
  auto twoTracks = fixtureMovie("two-tracks.mkv",
                                "-f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i sine=f=660:r=44100:d=1 "
                                "-filter_complex \"[1:a]volume=6,pan=stereo|c0=c0|c1=c0[b]\" -map 0:a -map \"[b]\" "
                                "-c:a flac");
  struct Case {
    const char* name;
    std::filesystem::path path;
    AudioFileReader::Options options;
    int sourceRate, sourceChannels;
    double seconds;
    float peak;  // a mono source spread on two channels comes out 3 dB lower on each
  } cases[] = {
      {"AAC stereo to 16 kHz mono", stereoAac, {16000, 1}, 44100, 2, 2.0, 0.125f},
      {"WAV mono to 48 kHz stereo", monoWav, {48000, 2}, 48000, 1, 1.5, 0.0884f},
      {"movie's audio to 48 kHz mono", movie, {48000, 1}, 22050, 1, 1.0, 0.125f},
      {"the first of two tracks, not the richer second", twoTracks, {16000, 1}, 48000, 1, 1.0, 0.125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFileReader reader(c.path, c.options);
    ASSERT_TRUE(reader.hasAudio());
    EXPECT_EQ(reader.sourceSampleRate(), c.sourceRate);
    EXPECT_EQ(reader.sourceChannels(), c.sourceChannels);
    EXPECT_NEAR(reader.duration().seconds(), c.seconds, 0.05);
    Decoded d = decode(reader);
    EXPECT_NEAR(static_cast<double>(d.samples.size()) / c.options.channels / c.options.sampleRate, c.seconds, 0.03);
    EXPECT_NEAR(d.firstTime.seconds(), 0.0, 0.03);
    EXPECT_LT(d.maxTimeGap, 2.0 / c.options.sampleRate);
    EXPECT_NEAR(peak(d.samples), c.peak, 0.01);
    AudioChunk after;
    EXPECT_FALSE(reader.read(after));
  }
}

TEST(AudioFileReaderTest, KeepsTheTimeOfALateFirstSample) {
  auto tone = fixtureMovie("short-tone.wav", "-f lavfi -i sine=f=440:r=48000:d=0.5");
  auto late = fixtureMovie("late-tone.mov",
                           "-itsoffset 0.25 -i " + testing_support::shellQuote(tone.string()) + " -c:a pcm_s16le");
  AudioFileReader reader(late, {48000, 1});
  Decoded d = decode(reader);
  EXPECT_NEAR(d.firstTime.seconds(), 0.25, 1e-3);
  EXPECT_NEAR(static_cast<double>(d.samples.size()) / 48000, 0.5, 0.01);
}

TEST(AudioFileReaderTest, WholeFileAndCallbackGiveTheSameSamples) {
  auto aac = fixtureMovie("tone-44k-stereo.m4a", "-f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a aac");
  AudioFileReader whole(aac, {16000, 1});
  std::vector<float> all = whole.readAll();
  AudioFileReader streamed(aac, {16000, 1});
  std::vector<float> pieces;
  int runs = 0;
  streamed.readAll([&](const AudioChunk& c) {
    pieces.insert(pieces.end(), c.samples.begin(), c.samples.end());
    ++runs;
  });
  EXPECT_GT(runs, 1);
  EXPECT_EQ(all, pieces);
}

TEST(AudioFileReaderTest, AClaimedDurationDoesNotDecideTheAllocation) {
  // A Matroska file whose header claims about 11 hours but that holds one second.
  auto honest = fixtureMovie("one-second.mkv", "-f lavfi -i sine=f=440:r=48000:d=1 -c:a pcm_s16le");
  std::filesystem::path liar = scratchFolder() / "liar.mkv";
  std::filesystem::copy_file(honest, liar, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream f(liar, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    f.read(head.data(), head.size());
    size_t at = head.find("\x44\x89\x88");  // the segment's Duration, an 8-byte float in milliseconds
    ASSERT_NE(at, std::string::npos);
    const double claimed = 4e7;
    uint64_t bits;
    std::memcpy(&bits, &claimed, 8);
    char bigEndian[8];
    for (int i = 0; i < 8; ++i) bigEndian[i] = static_cast<char>(bits >> (56 - 8 * i));
    f.clear();
    f.seekp(static_cast<std::streamoff>(at + 3));
    f.write(bigEndian, 8);
  }
  AudioFileReader reader(liar, {48000, 1});
  ASSERT_TRUE(reader.duration().isNumeric());
  EXPECT_GT(reader.duration().seconds(), 36000.0);
  // It gives what it holds and is then reported as cut short: it holds far less than it declares.
  std::vector<float> all;
  try {
    reader.readAll([&](const AudioChunk& c) { all.insert(all.end(), c.samples.begin(), c.samples.end()); });
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(AudioFileReaderCode::cutShort)) << e.message();
    EXPECT_EQ(e.message(), "liar.mkv is cut short: 1 s of 40000 s readable");
  }
  EXPECT_NEAR(static_cast<double>(all.size()), 48000.0, 100.0);
}

TEST(AudioFileReaderTest, AFileWithoutAudioHasNone) {
  auto silentMovie =
      fixtureMovie("no-audio.mp4", "-f lavfi -i color=c=red:s=160x120:r=10:d=1 -c:v libx264 -pix_fmt yuv420p");
  AudioFileReader reader(silentMovie, {16000, 1});
  EXPECT_FALSE(reader.hasAudio());
  EXPECT_NEAR(reader.duration().seconds(), 1.0, 0.05);
  EXPECT_TRUE(reader.readAll().empty());
}

TEST(AudioFileReaderTest, ReportsFilesItCannotRead) {
  std::filesystem::path garbage = scratchFolder() / "garbage.m4a";
  std::ofstream(garbage) << std::string(5000, 'x');
  auto good = fixtureMovie("tone-44k-stereo.m4a", "-f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a aac");
  struct Case {
    const char* name;
    std::filesystem::path path;
    AudioFileReader::Options options;
    int code;
  } cases[] = {
      {"missing file", scratchFolder() / "nothing.m4a", {16000, 1}, 1},
      {"not media", garbage, {16000, 1}, 1},
      {"no channels asked", good, {16000, 0}, 3},
      {"no rate asked", good, {0, 1}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      AudioFileReader reader(c.path, c.options);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "AudioFileReader");
      EXPECT_EQ(e.code(), c.code);
      EXPECT_FALSE(e.message().empty());
    }
  }
}

TEST(AudioFileReaderTest, ATruncatedFileGivesWhatItHoldsOrAnError) {
  auto movie = fixtureMovie("tone-long.mkv", "-f lavfi -i sine=f=440:r=48000:d=4 -c:a flac");
  std::filesystem::path cut = scratchFolder() / "cut.mkv";
  std::filesystem::copy_file(movie, cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  try {
    AudioFileReader reader(cut, {16000, 1});
    std::vector<float> all = reader.readAll();
    EXPECT_LT(all.size(), 16000u * 4);
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "AudioFileReader");
    EXPECT_FALSE(e.message().empty());
  }
}

}  // namespace
}  // namespace platform
