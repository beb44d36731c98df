// End-to-end checks of the movie sub-commands: the movies they write are read back with
// ffprobe and ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/media_fixtures.h"
#include "tests/support/wait.h"

namespace {

using nlohmann::json;
using testing_support::run;
using testing_support::scratchFolder;
using testing_support::shellQuote;

// The test driver is built beside this test.
std::string harness() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "recorder-harness").string();
}

json probe(const std::filesystem::path& movie, const std::string& extra = "") {
  auto r = run("ffprobe -v error -of json -show_streams " + extra + " " + shellQuote(movie.string()));
  EXPECT_EQ(r.exitCode, 0) << "ffprobe cannot read " << movie;
  return r.exitCode == 0 ? json::parse(r.output) : json::object();
}

TEST(WriteMovieTest, MovieHasTheSettingsTracksAndFrameCount) {
  struct Case {
    const char* name;
    const char* flags;
    const char* codec;
    const char* profile;
    std::vector<int> audioChannels;
  } cases[] = {
      {"screen movie with microphone and system audio", "--mic --system-audio", "hevc", "Main", {1, 2}},
      {"screen movie with system audio only", "--system-audio", "hevc", "Main", {2}},
      {"camera movie", "--camera --mic", "h264", "High", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = scratchFolder() / "written.mov";
    auto r = run(harness() + " write-movie --out " + shellQuote(out.string()) +
                 " --size 320x240 --fps 30 --frames 36 " + c.flags);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    json stats = json::parse(r.output);
    EXPECT_TRUE(stats["complete"].get<bool>());
    EXPECT_GT(stats["frameCount"].get<int>(), 0);

    json streams = probe(out, "-count_frames")["streams"];
    ASSERT_EQ(streams.size(), 1 + c.audioChannels.size());
    const json& v = streams[0];
    EXPECT_EQ(v["codec_type"], "video");
    EXPECT_EQ(v["codec_name"], c.codec);
    EXPECT_EQ(v["profile"], c.profile);
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 240);
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(std::stoi(v["nb_read_frames"].get<std::string>()), stats["frameCount"].get<int>());
    for (size_t i = 0; i < c.audioChannels.size(); ++i) {
      const json& a = streams[i + 1];
      SCOPED_TRACE(testing::Message() << "audio track " << i);
      EXPECT_EQ(a["codec_name"], "aac");
      EXPECT_EQ(a["sample_rate"], "48000");
      EXPECT_EQ(a["channels"], c.audioChannels[i]);
    }
  }
}

// The video samples in the movie's complete fragments (a moof box followed by its whole mdat box),
// read from the file's boxes: what a player must be able to read after a kill. The video track is
// the movie's first track.
struct Fragments {
  int complete = 0;
  int64_t videoSamples = 0;
};

Fragments completeFragments(const std::filesystem::path& movie) {
  std::ifstream in(movie, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
           uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
  };
  // The boxes of [begin, end) as (type, start of content, end).
  auto boxes = [&](size_t begin, size_t end) {
    std::vector<std::tuple<std::string, size_t, size_t>> out;
    while (begin + 8 <= end) {
      const uint64_t size = u32(begin);
      if (size < 8 || begin + size > end) break;  // a box cut short by the kill
      out.emplace_back(data.substr(begin + 4, 4), begin + 8, begin + size);
      begin += size;
    }
    return out;
  };
  Fragments found;
  auto top = boxes(0, data.size());
  for (size_t i = 0; i + 1 < top.size(); ++i) {
    if (std::get<0>(top[i]) != "moof" || std::get<0>(top[i + 1]) != "mdat") continue;
    ++found.complete;
    for (auto& [type, begin, end] : boxes(std::get<1>(top[i]), std::get<2>(top[i]))) {
      if (type != "traf") continue;
      uint32_t track = 0;
      int64_t samples = 0;
      for (auto& [inner, b, e] : boxes(begin, end)) {
        if (inner == "tfhd") track = u32(b + 4);
        if (inner == "trun") samples += u32(b + 4);
      }
      if (track == 1) found.videoSamples += samples;
    }
  }
  return found;
}

TEST(WriteMovieTest, KilledWriterLeavesAPlayableMovie) {
  auto out = scratchFolder() / "killed.mov";
  std::filesystem::remove(out);
  std::string program = harness();
  std::string outArg = out.string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), "write-movie", "--out", outArg.c_str(), "--size", "640x360", "--fps", "30",
          "--frames", "9000", "--mic", "--realtime", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed once two fragments have landed, however long the machine takes to write them.
  const bool landed = testing_support::waitUntil([&] { return completeFragments(out).complete >= 2; }, 240);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(landed) << "the writer wrote no two fragments";
  ASSERT_TRUE(WIFSIGNALED(status));

  const Fragments fragments = completeFragments(out);
  ASSERT_GE(fragments.complete, 2);
  ASSERT_GT(fragments.videoSamples, 0);
  json streams = probe(out, "-count_frames -select_streams v:0")["streams"];
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_GE(std::stoi(streams[0]["nb_read_frames"].get<std::string>()), fragments.videoSamples)
      << "every frame of the complete fragments reads back";
  EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i " + shellQuote(out.string()) + " -f null - 2>&1").exitCode, 0);
}

}  // namespace

namespace {

std::pair<int, int> pictureSize(const std::filesystem::path& image) {
  json s = probe(image)["streams"];
  if (s.empty()) return {0, 0};
  return {s[0]["width"].get<int>(), s[0]["height"].get<int>()};
}

TEST(FilmstripCommandTest, WritesSheetPosterAndDescription) {
  struct Case {
    const char* name;
    std::filesystem::path movie;
    int sheetWidth, sheetHeight, posterHeight;
    const char* description;
    double posterAtS;
  } cases[] = {
      {"45 s movie",
       testing_support::fixtureMovie("long.mov",
                                     "-f lavfi -i testsrc=s=320x180:r=5:d=45 -c:v libx264 -g 5 -pix_fmt yuv420p"),
       3200, 270, 720, R"({"cols":20,"count":45,"everyMs":1000,"tileH":90,"tileW":160})", 2.0},
      {"dark first seconds",
       testing_support::fixtureMovie(
           "dark-start.mov",
           "-f lavfi -i color=c=white:s=360x640:r=5:d=10 -vf geq=lum='if(lt(T\\,3)\\,16\\,235)':cb=128:cr=128 -c:v libx264 -g 5 -pix_fmt yuv420p"),
       1600, 90, 2276, R"({"cols":10,"count":10,"everyMs":1000,"tileH":90,"tileW":160})", 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = scratchFolder() / "strips" / c.name;  // made by the command, with its parents
    auto r = run(harness() + " filmstrip " + shellQuote(c.movie.string()) + " --out " + shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    json result = json::parse(r.output);
    const std::string base = c.movie.stem().string();
    EXPECT_EQ(pictureSize(out / (base + "_filmstrip.jpg")), std::make_pair(c.sheetWidth, c.sheetHeight));
    EXPECT_EQ(pictureSize(out / (base + "_poster.jpg")), std::make_pair(1280, c.posterHeight));
    std::ifstream description(out / (base + "_filmstrip.json"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(description), {}), c.description);
    EXPECT_EQ(result["posterAtS"].get<double>(), c.posterAtS);
    EXPECT_EQ(result["filmstripBytes"].get<int64_t>(), std::filesystem::file_size(out / (base + "_filmstrip.jpg")));
  }
}

TEST(FilmstripCommandTest, AudioOnlyMovieFailsAndWritesNothing) {
  auto movie = testing_support::fixtureMovie("voice.m4a", "-f lavfi -i sine=f=300:d=2 -c:a aac");
  auto out = scratchFolder() / "no-strip";
  auto r = run(harness() + " filmstrip " + shellQuote(movie.string()) + " --out " + shellQuote(out.string()));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(json::parse(r.output)["error"], "Filmstrip 1: No video in voice.m4a");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace

namespace {

// Without --realtime the run waits for the writer whenever its queue is full, so every frame
// given is written however slow the machine is.
TEST(WriteMovieTest, UnpacedRunWritesEveryFrame) {
  auto out = scratchFolder() / "every-frame.mov";
  auto r = run(harness() + " write-movie --out " + shellQuote(out.string()) + " --size 640x360 --frames 90 --mic");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  json stats = json::parse(r.output);
  EXPECT_EQ(stats["frameCount"], 90);
  EXPECT_EQ(stats["droppedVideoBackpressureCount"], 0);
  EXPECT_EQ(stats["droppedAudioBackpressureCount"], 0);
  json streams = probe(out, "-count_frames -select_streams v:0")["streams"];
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["nb_read_frames"], "90");
}

}  // namespace
