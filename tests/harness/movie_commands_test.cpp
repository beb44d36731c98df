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

#include "tests/support/media_fixtures.h"

namespace {

using nlohmann::json;
using testing_support::run;
using testing_support::scratchFolder;
using testing_support::shellQuote;

// The test driver is built beside this test.
std::string harness() { return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "recorder-harness").string(); }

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
                 " --size 320x240 --fps 30 --frames 36 --realtime " + c.flags);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    json stats = json::parse(r.output);
    EXPECT_TRUE(stats["complete"].get<bool>());
    EXPECT_GT(stats["frameCount"].get<int>(), 30);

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
          "--frames", "900", "--mic", "--realtime", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The writer creates the file when it starts writing; it is killed after 3 s of writing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(out)) << "the writer never started";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  json streams = probe(out, "-count_frames -select_streams v:0")["streams"];
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_GE(std::stoi(streams[0]["nb_read_frames"].get<std::string>()), 60) << "at least 2 s at 30 fps";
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
      {"45 s movie", testing_support::fixtureMovie("long.mov", "-f lavfi -i testsrc=s=320x180:r=5:d=45 -c:v libx264 -g 5 -pix_fmt yuv420p"),
       3200, 270, 720, R"({"cols":20,"count":45,"everyMs":1000,"tileH":90,"tileW":160})", 2.0},
      {"dark first seconds",
       testing_support::fixtureMovie("dark-start.mov", "-f lavfi -i color=c=white:s=360x640:r=5:d=10 -vf geq=lum='if(lt(T\\,3)\\,16\\,235)':cb=128:cr=128 -c:v libx264 -g 5 -pix_fmt yuv420p"),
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
