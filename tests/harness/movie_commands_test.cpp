// End-to-end checks of the movie sub-commands: the movies they write are read back with
// ffprobe and ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
