// What every reader of media files does with an input that is not whole, plain media: a named
// pipe, a folder or a device, a header stating impossible tracks, a file cut short, a damaged
// movie.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/core/error.h"
#include "platform/media/decode/audio_file_reader.h"
#include "platform/media/decode/frame_grabber.h"
#include "platform/media/decode/movie_extent.h"
#include "platform/media/decode/movie_reader.h"
#include "platform/media/decode/video_track_info.h"
#include "tests/support/media_fixtures.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::fixtureMovie;
using testing_support::scratchFolder;

// The message of the platform::Error that `read` throws, or "no error".
std::string failureOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

// Every reader that throws, reading `path` to its end.
struct Reader {
  const char* name;
  std::function<void(const fs::path&)> read;
};
const Reader kReaders[] = {
    {"AudioFileReader",
     [](const fs::path& p) {
       AudioFileReader reader(p, {16000, 1});
       reader.readAll();
     }},
    {"MovieReader",
     [](const fs::path& p) {
       MovieReader reader(p, MovieReader::Options{.pixelFormat = PixelFormat::NV12});
       while (reader.nextSample()) {
       }
       if (std::string error = reader.readError(); !error.empty()) throw Error(MovieReaderCode::cannotRead, error);
     }},
    {"FrameGrabber", [](const fs::path& p) { FrameGrabber grabber(p); }},
    {"readVideoTrack", [](const fs::path& p) { readVideoTrack(p); }},
};

fs::path copyCutTo(const fs::path& whole, const std::string& name, double share) {
  const fs::path cut = scratchFolder() / name;
  fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, static_cast<uintmax_t>(static_cast<double>(fs::file_size(whole)) * share));
  return cut;
}

TEST(MediaInputTest, OnlyRegularFilesAreOpenedAndNothingBlocks) {
  const fs::path fifo = scratchFolder() / "pipe.mov";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = scratchFolder() / "folder.mov";
  fs::create_directories(folder);
  for (const fs::path& input : {fifo, folder, fs::path("/dev/zero")}) {
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(input.string() + " " + reader.name);
      EXPECT_EQ(failureOf([&] { reader.read(input); }),
                "Could not open " + input.filename().string() + ": not a regular file");
    }
    EXPECT_FALSE(readMovieExtent(input));
    EXPECT_FALSE(countTracks(input));
    EXPECT_EQ(countKeyframes(input), -1);
  }
}

// A WAV header with the given format and a data chunk of `dataBytes` holding `heldBytes`.
std::string wavHeader(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataBytes, size_t heldBytes) {
  std::string out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&](uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  out += "RIFF";
  put32(36 + dataBytes);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * block);
  put16(block);
  put16(bits);
  out += "data";
  put32(dataBytes);
  return out + std::string(heldBytes, '\x10');
}

fs::path written(const std::string& name, const std::string& data) {
  const fs::path path = scratchFolder() / name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

TEST(MediaInputTest, ImpossibleTracksAreRefusedBeforeAnythingIsSizedFromThem) {
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  } cases[] = {
      // 46 bytes that once asked the resampler for gigabytes.
      {"huge-rate.wav", wavHeader(536886920, 1, 16, 2, 2),
       "huge-rate.wav is damaged: its audio track states 536886920 Hz"},
      {"low-rate.wav", wavHeader(200, 1, 16, 400, 400), "low-rate.wav is damaged: its audio track states 200 Hz"},
      {"many-channels.wav", wavHeader(48000, 300, 16, 600, 600),
       "many-channels.wav is damaged: its audio track states 300 channels"},
      {"huge-picture.y4m", "YUV4MPEG2 W20000 H10000 F30:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(64, '\x80'),
       "huge-picture.y4m is damaged: its video track states a picture of 20000\u00D710000"},
  };
  for (const Case& c : cases) {
    const fs::path path = written(c.name, c.data);
    for (const Reader& reader : kReaders) {
      if (std::string(c.name).ends_with(".wav") && reader.name == std::string("FrameGrabber")) continue;
      SCOPED_TRACE(std::string(c.name) + " " + reader.name);
      const std::string failure = failureOf([&] { reader.read(path); });
      // A WAV file has no video: that reader may say so instead, but only after the check.
      if (reader.name == std::string("readVideoTrack") && failure == "no video track") continue;
      EXPECT_EQ(failure, c.error);
    }
  }
  // The edges of what is plausible still read.
  for (const uint32_t rate : {1000u, 768000u}) {
    const fs::path edge = written("edge.wav", wavHeader(rate, 1, 16, rate / 5, rate / 5));
    AudioFileReader reader(edge, {16000, 1});
    EXPECT_EQ(reader.sourceSampleRate(), static_cast<int>(rate));
    EXPECT_NEAR(static_cast<double>(reader.readAll().size()), 1600.0, 40.0);
  }
}

TEST(MediaInputTest, AFileCutShortIsReportedWhereverItsLengthIsDeclared) {
  const fs::path mkv = fixtureMovie("six-seconds.mkv",
                                    "-f lavfi -i testsrc=s=320x240:r=30:d=6 -f lavfi -i sine=f=440:r=48000:d=6 "
                                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const fs::path wav = fixtureMovie("six-seconds.wav", "-f lavfi -i sine=f=440:r=48000:d=6 -c:a pcm_s24le");
  const fs::path cutMkv = copyCutTo(mkv, "cut.mkv", 0.6);
  const fs::path cutWav = copyCutTo(wav, "cut.wav", 0.6);
  for (const Reader& reader : kReaders) {
    if (reader.name != std::string("AudioFileReader") && reader.name != std::string("MovieReader")) continue;
    SCOPED_TRACE(reader.name);
    const std::string mkvFailure = failureOf([&] { reader.read(cutMkv); });
    EXPECT_TRUE(mkvFailure.starts_with("cut.mkv is cut short: 3.") && mkvFailure.ends_with(" s of 6 s readable"))
        << mkvFailure;
    EXPECT_EQ(failureOf([&] { reader.read(cutWav); }), "cut.wav is cut short: 3.6 s of 6 s readable");
    // Whole files are whole, also one whose sound ends two seconds before its picture.
    const fs::path shortSound = fixtureMovie("short-sound.mkv",
                                             "-f lavfi -i testsrc=s=320x240:r=30:d=6 -f lavfi -i sine=r=48000:d=4 "
                                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
    for (const fs::path& whole : {mkv, wav, shortSound}) EXPECT_EQ(failureOf([&] { reader.read(whole); }), "no error");
  }
  try {
    AudioFileReader reader(cutWav, {16000, 1});
    reader.readAll();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(AudioFileReaderCode::cutShort)) << e.message();
  }
}

TEST(MediaInputTest, ADamagedMovieGetsOneMessageFromEveryReader) {
  // QuickTime keeps its index at the end unless asked otherwise: cut short, the file has none.
  const fs::path mov = fixtureMovie("index-at-end.mov",
                                    "-f lavfi -i testsrc=s=320x240:r=30:d=4 -f lavfi -i sine=r=48000:d=4 "
                                    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const fs::path cut = copyCutTo(mov, "no-index.mov", 0.6);
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(failureOf([&] { reader.read(cut); }), "no-index.mov is damaged or is not a media file");
  }
}

}  // namespace
}  // namespace platform
