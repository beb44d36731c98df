#include "platform/media/decode/movie_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/core/error.h"
#include "tests/support/media_fixtures.h"

namespace platform {
namespace {

using testing_support::fixtureMovie;

// Two seconds of red at 30 fps with keyframes every 15 frames and a 44.1 kHz stereo tone.
std::filesystem::path redMovie() {
  return fixtureMovie("red.mov",
                      "-f lavfi -i color=c=red:s=320x240:r=30:d=2 -f lavfi -i sine=f=440:r=44100:d=2 "
                      "-ac 2 -c:v libx264 -g 15 -bf 0 -pix_fmt yuv420p -c:a aac -shortest");
}

TEST(MovieReaderTest, DecodesEveryFrameAndContinuousAudioInOrder) {
  MovieReader reader(redMovie());
  ASSERT_TRUE(reader.videoTrack());
  ASSERT_TRUE(reader.audioTrack());
  EXPECT_EQ(reader.videoTrack()->width, 320);
  EXPECT_EQ(reader.videoTrack()->height, 240);
  EXPECT_NEAR(reader.videoTrack()->frameRate, 30.0, 0.01);
  EXPECT_EQ(reader.audioTrack()->sampleRate, 44100);
  EXPECT_EQ(reader.audioTrack()->channels, 2);

  int frames = 0;
  int64_t audioFrames = 0;
  MediaTime lastVideo = MediaTime::negativeInfinity();
  std::optional<MediaTime> audioEnd;
  while (auto s = reader.nextSample()) {
    if (s->isVideo()) {
      EXPECT_GT(s->presentationTime(), lastVideo);
      EXPECT_NEAR(s->presentationTime().seconds(), frames / 30.0, 1e-3);
      lastVideo = s->presentationTime();
      const PixelBuffer& px = *s->imageBuffer();
      ASSERT_EQ(px.format(), PixelFormat::BGRA);
      const uint8_t* p = px.data() + 120 * px.stride() + 160 * 4;
      EXPECT_LT(p[0], 20);   // blue
      EXPECT_LT(p[1], 20);   // green
      EXPECT_GT(p[2], 235);  // red
      ++frames;
    } else {
      const auto& payload = *s->audioPayload();
      EXPECT_EQ(payload.format, (AudioFormat{48000, 1, SampleFormat::Float32}));
      if (audioEnd) {
        EXPECT_NEAR(s->presentationTime().seconds(), audioEnd->seconds(), 1.0 / 48000);
      }
      audioEnd = s->presentationTime() + s->duration();
      audioFrames += payload.frameCount();
    }
  }
  EXPECT_EQ(frames, 60);
  EXPECT_NEAR(static_cast<double>(audioFrames) / 48000.0, 2.0, 0.05);
}

TEST(MovieReaderTest, SeekRestartsAtTheKeyframeBeforeTheTime) {
  MovieReader reader(redMovie(), {.pixelFormat = PixelFormat::NV12, .audio = false});
  while (reader.nextSample()) {
  }
  reader.seek(MediaTime::fromSeconds(1.2));
  auto s = reader.nextSample();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->imageBuffer()->format(), PixelFormat::NV12);
  EXPECT_NEAR(s->presentationTime().seconds(), 1.0, 1e-3);  // keyframes every 0.5 s
}

// Audio keeps the file's times at every rate: a track that starts half a second in reads as
// starting there, and after a seek it continues from the time sought.
TEST(MovieReaderTest, AudioTimesFollowTheFileAtCommonRates) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    const std::string r = std::to_string(rate);
    auto movie =
        fixtureMovie("late-audio-" + r + ".mov",
                     "-f lavfi -i color=c=blue:s=160x120:r=10:d=3 -itsoffset 0.5 -f lavfi -i sine=f=440:r=" + r +
                         ":d=2.5 -c:v libx264 -g 5 -bf 0 -pix_fmt yuv420p -c:a aac -map 0:v -map 1:a");
    struct Case {
      const char* name;
      std::optional<double> seekTo;
      double firstAudioS;
    } cases[] = {{"from the start", std::nullopt, 0.5}, {"after a seek", 1.5, 1.5}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      MovieReader reader(movie, {.video = false});
      if (c.seekTo) reader.seek(MediaTime::fromSeconds(*c.seekTo));
      auto s = reader.nextSample();
      ASSERT_TRUE(s);
      EXPECT_NEAR(s->presentationTime().seconds(), c.firstAudioS, 0.03);
    }
  }
}

TEST(MovieReaderTest, ReadsTheDisplayRotation) {
  MovieReader reader(testing_support::quarterTurnMovie(), {.audio = false});
  ASSERT_TRUE(reader.videoTrack());
  EXPECT_EQ(reader.videoTrack()->width, 320);
  EXPECT_EQ(reader.videoTrack()->rotation, 270);
  EXPECT_FALSE(reader.videoTrack()->mirrored);
}

// Frames asked for upright come out as a player shows them, scaled first and then turned.
TEST(MovieReaderTest, TurnsFramesUprightWhenAsked) {
  MovieReader stored(testing_support::quarterTurnMovie(), {.pixelFormat = PixelFormat::NV12, .audio = false});
  MovieReader upright(testing_support::quarterTurnMovie(),
                      {.pixelFormat = PixelFormat::NV12, .width = 160, .height = 120, .upright = true, .audio = false});
  auto a = stored.nextSample();
  auto b = upright.nextSample();
  ASSERT_TRUE(a && b && a->imageBuffer() && b->imageBuffer());
  const PixelBuffer& in = *a->imageBuffer();
  const PixelBuffer& out = *b->imageBuffer();
  ASSERT_EQ(in.width(), 320);
  ASSERT_EQ(in.height(), 240);
  EXPECT_EQ(out.width(), 120);
  EXPECT_EQ(out.height(), 160);
  // The mean luma of a square, `size` pixels wide, from (x, y).
  auto mean = [](const PixelBuffer& p, int x, int y, int size) {
    int sum = 0;
    for (int j = y; j < y + size; ++j)
      for (int i = x; i < x + size; ++i) sum += p.data(0)[size_t(j) * size_t(p.stride(0)) + size_t(i)];
    return sum / (size * size);
  };
  // The stored pixel (x, y) is shown a quarter turn counter-clockwise, at (y, 319 - x), here at
  // half the size.
  for (auto [x, y] : {std::pair{16, 16}, std::pair{280, 40}, std::pair{150, 190}, std::pair{16, 200}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_NEAR(mean(out, y / 2, (319 - x - 15) / 2, 8), mean(in, x, y, 16), 12);
  }
}

// Pictures decoded on the decoder's own threads come out as on one thread: every frame, in
// order, with the same pixels. Frames in the decoder's own format are its pictures, shared: each
// stays as it came out while the frames after it are decoded.
TEST(MovieReaderTest, DecoderThreadsAndSharedPicturesKeepEveryFrame) {
  auto movie = fixtureMovie("moving-bt709.mp4",
                            "-f lavfi -i testsrc2=s=320x240:r=30:d=2 -c:v libx264 -bf 3 -g 20 -pix_fmt yuv420p "
                            "-colorspace bt709");
  auto lumaOf = [](const PixelBuffer& p) {
    std::string bytes;
    for (int y = 0; y < p.height(); ++y)
      bytes.append(reinterpret_cast<const char*>(p.data(0)) + static_cast<size_t>(y) * p.stride(0), p.width());
    return bytes;
  };
  struct Frame {
    MediaTime time;
    PixelBufferRef pixels;
    std::string luma;  // as it came out
  };
  auto read = [&](PixelFormat format, int threads) {
    MovieReader reader(movie, {.pixelFormat = format, .decoderThreads = threads, .audio = false});
    std::vector<Frame> frames;
    while (auto s = reader.nextSample()) {
      EXPECT_EQ(s->imageBuffer()->format(), format);
      frames.push_back({s->presentationTime(), s->imageBuffer(), lumaOf(*s->imageBuffer())});
    }
    EXPECT_EQ(reader.readError(), "");
    return frames;
  };
  const std::vector<Frame> one = read(PixelFormat::I420, 1);
  ASSERT_EQ(one.size(), 60u);
  struct Case {
    const char* label;
    PixelFormat format;
    int threads;
  } cases[] = {{"shared, one thread", PixelFormat::I420, 1},
               {"shared, three threads", PixelFormat::I420, 3},
               {"shared, as many threads as cores", PixelFormat::I420, 0},
               {"copied, three threads", PixelFormat::NV12, 3}};
  const std::vector<Frame> copied = read(PixelFormat::NV12, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Frame> frames = read(c.format, c.threads);
    const std::vector<Frame>& same = c.format == PixelFormat::I420 ? one : copied;
    ASSERT_EQ(frames.size(), same.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].time, same[i].time);
      EXPECT_TRUE(frames[i].luma == same[i].luma);
      EXPECT_TRUE(lumaOf(*frames[i].pixels) == frames[i].luma);  // held while the rest decoded
    }
  }
}

TEST(MovieReaderTest, FailsOnUnreadableFilesAndMissingTracks) {
  auto audioOnly = fixtureMovie("tone.m4a", "-f lavfi -i sine=f=440:d=0.5 -c:a aac");
  struct Case {
    const char* name;
    std::filesystem::path path;
    MovieReader::Options options;
    int code;
  } cases[] = {
      {"missing file", testing_support::scratchFolder() / "nothing.mov", {}, 1},
      {"audio only, video asked", audioOnly, {.audio = false}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MovieReader reader(c.path, c.options);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "MovieReader");
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

}  // namespace
}  // namespace platform
