// The QuickTime writer on FFmpeg: appends that never wait for the disk, audio kept on its
// timestamps across lost buffers and where a late track begins, and the reason an encoder could
// not open.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <random>
#include <thread>

#include "platform/media/encode/asset_writer.h"
#include "platform/media/decode/audio_file_reader.h"
#include "platform/media/decode/movie_extent.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using testing_support::scratchFolder;

MediaTime seconds(double s) { return MediaTime::fromNanoseconds(static_cast<int64_t>(std::llround(s * 1e9))); }

VideoSettings smallVideo(int width, int height) {
  VideoSettings v;
  v.codec = VideoCodec::H264;
  v.width = width;
  v.height = height;
  v.compression.expectedSourceFrameRate = 30;
  v.compression.maxKeyFrameInterval = 15;
  v.compression.maxKeyFrameIntervalDuration = 0.5;
  v.compression.quality = 0.9;
  return v;
}

SampleBuffer noiseFrame(std::mt19937& random, int width, int height, MediaTime pts) {
  auto pixels = PixelBuffer::make(PixelFormat::BGRA, width, height);
  uint8_t* data = pixels->data(0);
  for (size_t i = 0; i < static_cast<size_t>(pixels->stride(0)) * height; ++i) data[i] = static_cast<uint8_t>(random());
  return SampleBuffer::video(pixels, pts, MediaTime(1, 30));
}

// The disk stands still: the movie goes into a pipe that nobody reads until the appends are done.
TEST(QuickTimeWriterTest, AppendsNeverWaitForABlockedDisk) {
  const auto fifo = scratchFolder() / "blocked.mov";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);

  auto writer = makeQuickTimeWriter(fifo);
  auto video = writer->addVideoInput(smallVideo(160, 120));
  auto audio = writer->addAudioInput({});
  ASSERT_TRUE(video && audio);
  ASSERT_TRUE(writer->startWriting()) << writer->error();
  writer->startSession(seconds(0));

  // A fragment of noise frames is larger than the pipe: once the pipe is half full, the muxer's
  // write of it waits for a reader that never comes.
  auto pipeFull = [&] {
    int queued = 0;
    return ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity / 2;
  };
  // Once the disk is stuck, the appends go on until the video input has refused a long run of
  // frames in a row: a writer whose queue is full says "not ready" instead of waiting.
  std::atomic<bool> done{false}, filled{false};
  std::atomic<int64_t> takenAfterFull{0};
  std::thread appender([&] {
    std::mt19937 random(7);
    std::vector<SampleBuffer> noise;
    for (int i = 0; i < 8; ++i) noise.push_back(noiseFrame(random, 160, 120, seconds(0)));
    auto silence = std::make_shared<AudioPayload>();
    silence->bytes.resize(480 * 4);
    int64_t refusedInARow = 0;
    for (int i = 0; i < 10'000'000 && refusedInARow < 20000 && takenAfterFull < 60; ++i) {
      const bool taken = video->append(noise[static_cast<size_t>(i) % noise.size()].retimed(seconds(i / 30.0)));
      audio->append(SampleBuffer::audio(silence, seconds(i / 30.0)));
      if (!filled) {
        filled = pipeFull();
        continue;
      }
      refusedInARow = taken ? 0 : refusedInARow + 1;
      if (taken) ++takenAfterFull;
    }
    done = true;
  });
  const bool returned = testing_support::waitUntil([&] { return done.load(); }, 120);

  // Let the disk move again, whatever happened, so that everything can end.
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    char buffer[65536];
    while (draining) {
      if (::read(reader, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  appender.join();
  writer->finishWriting();
  draining = false;
  drain.join();
  ::close(reader);

  EXPECT_TRUE(returned) << "an append waited for the disk";
  EXPECT_TRUE(filled) << "the pipe never filled";
  EXPECT_LT(takenAfterFull.load(), 60) << "more frames were taken than a stuck disk can hold";
  EXPECT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error();
}

// 10 ms buffers, one click at 55 s; whatever is lost or late before it, the click stays on its time.
TEST(QuickTimeWriterTest, AudioStaysOnItsTimestampsAcrossLostAndLateBuffers) {
  struct Case {
    const char* name;
    bool (*lost)(int index);      // buffer `index` never arrives
    double (*jitter)(int index);  // seconds added to buffer `index`'s time stamp
  } cases[] = {
      {"every tenth buffer lost", [](int i) { return i % 10 == 9; }, [](int) { return 0.0; }},
      {"three seconds lost at once", [](int i) { return i >= 2000 && i < 2300; }, [](int) { return 0.0; }},
      {"every buffer stamped up to 3 ms off", [](int) { return false; },
       [](int i) { return 0.003 * std::sin(i * 0.7); }},
  };
  constexpr int kRate = 48000, kFrames = 480, kClickIndex = 5500, kBuffers = 6000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scratchFolder() / "gaps.mov";
    {
      auto writer = makeQuickTimeWriter(path);
      auto audio = writer->addAudioInput({});
      ASSERT_TRUE(audio);
      audio->setExpectsMediaDataInRealTime(false);  // every buffer is taken
      ASSERT_TRUE(writer->startWriting()) << writer->error();
      const MediaTime start = seconds(100);
      writer->startSession(start);
      auto silence = std::make_shared<AudioPayload>();
      silence->bytes.resize(kFrames * 4);
      auto click = std::make_shared<AudioPayload>();
      click->bytes.resize(kFrames * 4);
      auto* samples = reinterpret_cast<float*>(click->bytes.data());
      for (int i = 0; i < kFrames; ++i) samples[i] = 0.8f;
      for (int i = 0; i < kBuffers; ++i) {
        if (c.lost(i)) continue;
        const MediaTime at = start + seconds(i * 0.01 + c.jitter(i));
        ASSERT_TRUE(audio->append(SampleBuffer::audio(i == kClickIndex ? click : silence, at)));
      }
      writer->endSession(start + seconds(kBuffers * 0.01));
      audio->markAsFinished();
      writer->finishWriting();
      ASSERT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error();
    }
    AudioFileReader reader(path, {.sampleRate = kRate, .channels = 1});
    std::optional<double> clickAt;
    AudioChunk chunk;
    while (!clickAt && reader.read(chunk)) {
      for (size_t i = 0; i < chunk.samples.size(); ++i) {
        if (std::abs(chunk.samples[i]) > 0.3f) {
          clickAt = chunk.time.seconds() + static_cast<double>(i) / kRate;
          break;
        }
      }
    }
    ASSERT_TRUE(clickAt) << "no click in the movie";
    EXPECT_NEAR(*clickAt, kClickIndex * 0.01, 0.025);
  }
}

// A track whose first sample comes after the picture's first fragments were encoded (a sound
// server that hands over its first audio a second or two after the take rolled): it begins in the
// movie at its own time, not at the picture's start.
TEST(QuickTimeWriterTest, ATrackThatBeginsLateKeepsItsStart) {
  struct Case {
    const char* name;
    int framesBefore;   // picture frames (1/30 s) appended before the first audio
    double audioStart;  // seconds
  } cases[] = {
      {"the audio begins while the first fragment is open", 6, 0.3},
      {"the audio begins after two fragments are encoded", 45, 1.6},
  };
  constexpr int kFrames = 90, kRate = 48000, kBufferFrames = 480;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scratchFolder() / "late-track.mov";
    std::filesystem::remove(path);
    auto writer = makeQuickTimeWriter(path);
    auto video = writer->addVideoInput(smallVideo(160, 120));
    auto audio = writer->addAudioInput({});
    ASSERT_TRUE(video && audio);
    video->setExpectsMediaDataInRealTime(false);  // an append waits for room: frames before the
    audio->setExpectsMediaDataInRealTime(false);  // last few are encoded when it returns
    ASSERT_TRUE(writer->startWriting()) << writer->error();
    writer->startSession(seconds(0));
    std::mt19937 random(7);
    const SampleBuffer noise = noiseFrame(random, 160, 120, seconds(0));
    auto tone = std::make_shared<AudioPayload>();
    tone->bytes.resize(kBufferFrames * sizeof(float));
    auto* samples = reinterpret_cast<float*>(tone->bytes.data());
    for (int i = 0; i < kBufferFrames; ++i) samples[i] = 0.5f * static_cast<float>(std::sin(i * 0.0576));
    int frame = 0;
    for (; frame < c.framesBefore; ++frame) ASSERT_TRUE(video->append(noise.retimed(seconds(frame / 30.0))));
    const int buffers = static_cast<int>((kFrames / 30.0 - c.audioStart) * kRate / kBufferFrames);
    for (int i = 0; i < buffers; ++i) {
      ASSERT_TRUE(audio->append(SampleBuffer::audio(tone, seconds(c.audioStart + i * kBufferFrames / double(kRate)))));
    }
    for (; frame < kFrames; ++frame) ASSERT_TRUE(video->append(noise.retimed(seconds(frame / 30.0))));
    writer->endSession(seconds(kFrames / 30.0));
    video->markAsFinished();
    audio->markAsFinished();
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error();
    const auto extent = readMovieExtent(path);
    ASSERT_TRUE(extent && extent->audioStart);
    EXPECT_NEAR(extent->audioStart->seconds(), c.audioStart, 0.03);
    EXPECT_NEAR(extent->audioEnd.seconds(), kFrames / 30.0, 0.03);
  }
}

// A track that never begins (a source that stays silent) holds the movie's first fragment back
// only so long: a crash a little later still leaves a movie that plays.
TEST(QuickTimeWriterTest, ATrackThatNeverBeginsHoldsTheFileBackOnlyBriefly) {
  const auto path = scratchFolder() / "silent-track.mov";
  std::filesystem::remove(path);
  auto writer = makeQuickTimeWriter(path);
  auto video = writer->addVideoInput(smallVideo(160, 120));
  ASSERT_TRUE(video && writer->addAudioInput({}));
  video->setExpectsMediaDataInRealTime(false);
  ASSERT_TRUE(writer->startWriting()) << writer->error();
  writer->startSession(seconds(0));
  std::mt19937 random(7);
  const SampleBuffer noise = noiseFrame(random, 160, 120, seconds(0));
  const int held = static_cast<int>(kMovieHeaderWaitSeconds * 30);
  for (int frame = 0; frame < held + 45; ++frame) ASSERT_TRUE(video->append(noise.retimed(seconds(frame / 30.0))));
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        const auto extent = readMovieExtent(path);
        return extent && extent->videoFrames >= held;
      },
      60))
      << "the picture held back for the silent track did not reach the file";
  video->markAsFinished();
  writer->finishWriting();
  EXPECT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error();
}

TEST(QuickTimeWriterTest, AnEncoderThatCannotOpenLeavesItsReasonInTheError) {
  auto writer = makeQuickTimeWriter(scratchFolder() / "no-video.mov");
  EXPECT_EQ(writer->addVideoInput(smallVideo(0, 0)), nullptr);
  EXPECT_NE(writer->error().find("video size must be positive"), std::string::npos) << writer->error();
}

// The disk fills while the movie is being finished (its last fragment and its index): the file
// keeps every whole fragment, and a reader finds them, however many bytes of the end got out.
TEST(QuickTimeWriterTest, ADiskFullAtTheFinishLeavesAReadableMovie) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  for (const int room : {0, 1, 7, 100, 1000, 5000}) {
    SCOPED_TRACE("bytes left " + std::to_string(room));
    const auto path = scratchFolder() / ("full-at-finish-" + std::to_string(room) + ".mov");
    std::filesystem::remove(path);
    auto writer = makeQuickTimeWriter(path);
    auto video = writer->addVideoInput(smallVideo(160, 120));
    ASSERT_TRUE(video);
    ASSERT_TRUE(writer->startWriting()) << writer->error();
    writer->startSession(seconds(0));
    std::mt19937 random(7);
    int appended = 0;
    for (; appended < 45;) {
      if (video->append(noiseFrame(random, 160, 120, seconds(appended / 30.0)))) ++appended;
      else std::this_thread::yield();
    }
    // Two fragments are on disk; the third and the index are still to come.
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
          const auto extent = readMovieExtent(path);
          return extent && extent->videoFrames >= 30;
        },
        60));
    rlimit full = unlimited;
    full.rlim_cur = std::filesystem::file_size(path) + static_cast<rlim_t>(room);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    writer->finishWriting();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(writer->status(), AssetWriter::Status::Failed);
    const auto extent = readMovieExtent(path);
    ASSERT_TRUE(extent) << "the movie cannot be read";
    EXPECT_GE(extent->videoFrames, 30);
  }
  ::sigaction(SIGXFSZ, &previous, nullptr);
}

}  // namespace
}  // namespace platform
