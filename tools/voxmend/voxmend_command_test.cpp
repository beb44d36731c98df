// End-to-end checks of the voxmend program: command lines in, JSON lines, exit status, standard
// error and the WAV file out, on media made at test time with ffmpeg and espeak-ng.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>

#include "platform/core/data/json.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fixtureMovie;
using testing_support::run;
using testing_support::shellQuote;

struct Outcome {
  int exitCode = -1;
  std::vector<platform::Json> lines;  // standard output, one parsed object per line
  std::string stdoutText, stderrText;
  const platform::Json& last() const { return lines.back(); }
};

// Runs voxmend with `arguments` and TMPDIR set to `tmp`.
Outcome voxmend(const std::vector<std::string>& arguments, const fs::path& tmp) {
  testing_support::TempDir scratch("voxmend-stderr");
  std::string command = "TMPDIR=" + shellQuote(tmp.string()) + " " + shellQuote(VOXMEND_PATH);
  for (const auto& a : arguments) command += " " + shellQuote(a);
  command += " 2>" + shellQuote((scratch.path() / "err").string());
  auto r = run(command);
  Outcome result;
  result.exitCode = r.exitCode;
  result.stdoutText = r.output;
  std::ifstream err(scratch.path() / "err");
  result.stderrText.assign(std::istreambuf_iterator<char>(err), {});
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = platform::parseJson(line);
    EXPECT_TRUE(parsed && parsed->is_object()) << line;
    if (parsed) result.lines.push_back(*parsed);
  }
  return result;
}

std::vector<float> decode(const fs::path& file) {
  auto r = run("ffmpeg -nostdin -loglevel error -i " + shellQuote(file.string()) + " -ac 1 -ar 48000 -f f32le -");
  std::vector<float> samples(r.output.size() / 4);
  std::memcpy(samples.data(), r.output.data(), samples.size() * 4);
  return samples;
}

double rmsDb(const std::vector<float>& s, double from, double to) {
  double sum = 0;
  size_t a = static_cast<size_t>(from * 48000), b = std::min(s.size(), static_cast<size_t>(to * 48000));
  for (size_t i = a; i < b; ++i) sum += static_cast<double>(s[i]) * s[i];
  return 10 * std::log10(sum / static_cast<double>(b - a) + 1e-20);
}

double integratedLufs(const fs::path& file) {
  // ffmpeg's EBU R128 meter prints its summary on standard error.
  auto r = run("ffmpeg -nostdin -nostats -i " + shellQuote(file.string()) + " -af ebur128 -f null - 2>&1");
  std::smatch m;
  std::regex summary(R"(Integrated loudness:\s*I:\s*(-?[0-9.]+) LUFS)");
  if (!std::regex_search(r.output, m, summary)) return NAN;
  return std::stod(m[1]);
}

// About 12 s of espeak-ng speech in three sentences with pauses at 0-0.7, 2.7-3.9, 7.0-8.2 and
// 11.4-12.1 s, mixed with pink noise 20 dB below the voice, as 48 kHz AAC.
std::optional<fs::path> noisyTake() {
  static std::optional<fs::path> made = []() -> std::optional<fs::path> {
    if (run("command -v espeak-ng >/dev/null").exitCode != 0) return std::nullopt;
    fs::path speech = testing_support::scratchFolder() / "speech.wav";
    auto r = run("espeak-ng -m -s 165 -w " + shellQuote(speech.string()) +
                 " '<speak><break time=\"700ms\"/>The microphone of a take is rarely studio quality."
                 "<break time=\"1200ms\"/>This tool turns it into a clean and evenly loud voice."
                 "<break time=\"1200ms\"/>It must never clip, and never overwrite its own input."
                 "<break time=\"700ms\"/></speak>'");
    if (r.exitCode != 0) return std::nullopt;
    return fixtureMovie("take.m4a", "-i " + shellQuote(speech.string()) +
                                        " -filter_complex \"anoisesrc=color=pink:amplitude=0.05:sample_rate=22050:seed=7[n];"
                                        "[0:a][n]amix=inputs=2:duration=first:normalize=0,aresample=48000\""
                                        " -c:a aac -b:a 128k");
  }();
  return made;
}

bool isEmptyFolder(const fs::path& folder) { return fs::is_empty(folder); }

TEST(VoxmendCommandTest, CleansNoisySpeechToTheLoudnessTarget) {
  auto take = noisyTake();
  if (!take) GTEST_SKIP() << "espeak-ng is missing";
  testing_support::TempDir tmp("voxmend-tmp"), media("voxmend-media");
  const fs::path out = media.path() / "out" / "clean.wav";  // the folder does not exist yet
  Outcome r = voxmend({take->string(), out.string()}, tmp.path());
  ASSERT_EQ(r.exitCode, 0) << r.stdoutText << r.stderrText;
  EXPECT_EQ(r.stderrText, "");

  // Progress rises to at most 0.9 during the first pass, then 1, then the result.
  ASSERT_GE(r.lines.size(), 3u);
  double previous = -1;
  for (size_t i = 0; i + 1 < r.lines.size(); ++i) {
    double p = r.lines[i].at("progress").get<double>();
    EXPECT_GT(p, previous);
    EXPECT_DOUBLE_EQ(p, std::round(p * 100) / 100);
    EXPECT_TRUE(p <= 0.9 || i + 2 == r.lines.size()) << p;
    previous = p;
  }
  EXPECT_EQ(r.lines[r.lines.size() - 2].at("progress").get<double>(), 1.0);

  const platform::Json& result = r.last();
  std::vector<std::string> keys;
  for (const auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"gainDb", "isolated", "lagFrames", "makeupDb", "ms", "out", "seconds",
                                            "version"}));
  EXPECT_EQ(result["version"], 3);
  EXPECT_EQ(result["out"], out.string());
  EXPECT_EQ(result["isolated"], true);
  EXPECT_GE(result["lagFrames"].get<int>(), 0);
  EXPECT_LE(result["lagFrames"].get<int>(), 24000);
  const double seconds = result["seconds"].get<double>();
  EXPECT_NEAR(seconds, 12.08, 0.05);

  auto probe = platform::parseJson(
      run("ffprobe -v error -of json -show_entries stream=sample_rate,channels,sample_fmt,duration_ts " +
          shellQuote(out.string()))
          .output);
  ASSERT_TRUE(probe);
  const auto& stream = (*probe)["streams"][0];
  EXPECT_EQ(stream["sample_rate"], "48000");
  EXPECT_EQ(stream["channels"], 1);
  EXPECT_EQ(stream["sample_fmt"], "s16");
  EXPECT_EQ(stream["duration_ts"].get<int64_t>(), std::llround(seconds * 48000));

  std::vector<float> cleaned = decode(out), noisy = decode(*take);
  float peak = 0;
  for (float x : cleaned) peak = std::max(peak, std::abs(x));
  EXPECT_LE(peak, 0.7945f);
  EXPECT_NEAR(integratedLufs(out), -16, 1.5);
  for (auto [from, to] : {std::pair{2.85, 3.75}, std::pair{7.15, 8.1}}) {
    SCOPED_TRACE(from);
    EXPECT_LT(rmsDb(cleaned, from, to), rmsDb(noisy, from, to) - 6);
  }
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
  EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

TEST(VoxmendCommandTest, RefusesBadCommandLinesAndOutputsBesideTheInput) {
  testing_support::TempDir tmp("voxmend-tmp"), media("voxmend-media"), other("voxmend-other");
  const fs::path input = media.path() / "take.wav";
  fs::copy_file(fixtureMovie("tone.wav", "-f lavfi -i sine=f=300:r=48000:d=0.5"), input);
  fs::create_directory(media.path() / "sub");
  fs::create_directory_symlink(media.path(), other.path() / "link");
  fs::create_hard_link(input, other.path() / "same.wav");
  const std::string usage = "usage: voxmend <input> <out.wav>\n";
  const std::string beside = "refusing to write next to the input (use the app media folder)\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string stderrText;
  } cases[] = {
      {"no arguments", {}, usage},
      {"one argument", {input.string()}, usage},
      {"same folder", {input.string(), (media.path() / "x.wav").string()}, beside},
      {"same folder through dot-dot", {input.string(), (media.path() / "sub" / ".." / "x.wav").string()}, beside},
      {"same folder through a symbolic link", {input.string(), (other.path() / "link" / "x.wav").string()}, beside},
      {"the input itself under another name",
       {input.string(), (other.path() / "same.wav").string()},
       "refusing to write over the input (use the app media folder)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = voxmend(c.arguments, tmp.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(r.stderrText, c.stderrText);
  }
  EXPECT_FALSE(fs::exists(media.path() / "x.wav"));
  EXPECT_EQ(fs::file_size(input), fs::file_size(other.path() / "same.wav"));
}

TEST(VoxmendCommandTest, FailuresEndInOneErrorLineAndKeepTheOldOutput) {
  testing_support::TempDir tmp("voxmend-tmp"), media("voxmend-media");
  const fs::path junk = media.path() / "junk.m4a";
  std::ofstream(junk) << std::string(5000, '\x17');
  auto good = fixtureMovie("voice.m4a", "-f lavfi -i sine=f=220:r=48000:d=3 -c:a aac");
  const fs::path truncated = media.path() / "truncated.m4a";
  fs::copy_file(good, truncated);
  fs::resize_file(truncated, fs::file_size(good) / 2);
  auto videoOnly =
      fixtureMovie("video-only.mp4", "-f lavfi -i color=c=red:s=160x120:r=10:d=1 -c:v libx264 -pix_fmt yuv420p");
  auto lateAudio = fixtureMovie("late.mov", "-itsoffset 700 -f lavfi -i sine=f=220:r=48000:d=0.5 -c:a pcm_s16le");
  struct Case {
    const char* name;
    fs::path input;
    std::string error;  // empty: any non-empty text
  } cases[] = {
      {"a video without audio", videoOnly, "This file has no microphone audio"},
      {"not media at all", junk, ""},
      {"a truncated recording", truncated, ""},
      {"a missing file", media.path() / "missing.m4a", ""},
      {"audio that starts 700 s into the file", lateAudio, ""},
  };
  testing_support::TempDir outFolder("voxmend-out");
  const fs::path out = outFolder.path() / "clean.wav";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(out) << "old output";
    Outcome r = voxmend({c.input.string(), out.string()}, tmp.path());
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_FALSE(r.lines.empty()) << r.stdoutText;
    const auto& last = r.last();
    ASSERT_EQ(last.size(), 1u) << last;
    ASSERT_TRUE(last.contains("error")) << last;
    if (c.error.empty()) {
      EXPECT_FALSE(last["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(last["error"], c.error);
    }
    std::ifstream kept(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old output");
    EXPECT_TRUE(isEmptyFolder(tmp.path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(outFolder.path()), fs::directory_iterator()), 1);
  }
}

TEST(VoxmendCommandTest, EdgeInputsKeepTheirTimeline) {
  testing_support::TempDir tmp("voxmend-tmp"), outFolder("voxmend-out");
  auto silent = fixtureMovie("silent.wav", "-f lavfi -i anullsrc=r=44100:cl=mono -t 3");
  auto tiny = fixtureMovie("tiny.wav", "-f lavfi -i sine=f=440:r=48000 -t 0.002");
  auto tone = fixtureMovie("late-tone.wav", "-f lavfi -i sine=f=440:r=48000:d=1");
  auto late = fixtureMovie("late-tone.mov", "-itsoffset 0.25 -i " + shellQuote(tone.string()) + " -c:a pcm_s16le");
  struct Case {
    const char* name;
    fs::path input;
    double seconds;
    int64_t samples;
    bool levelled;  // false: gainDb and makeupDb are both 0
  } cases[] = {
      {"a silent recording", silent, 3.0, 144000, false},
      {"fewer samples than the limiter's look-ahead", tiny, 96.0 / 48000, 240, true},
      {"a track that starts 0.25 s late", late, 1.25, 60000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = outFolder.path() / "clean.wav";
    Outcome r = voxmend({c.input.string(), out.string()}, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.stdoutText << r.stderrText;
    EXPECT_NEAR(r.last()["seconds"].get<double>(), c.seconds, 1e-9);
    EXPECT_EQ(fs::file_size(out), 44 + 2 * static_cast<uintmax_t>(c.samples));
    if (!c.levelled) {
      EXPECT_EQ(r.last()["gainDb"], 0.0);
      EXPECT_EQ(r.last()["makeupDb"], 0.0);
    }
  }
  // The late track's first 0.25 s stay silent in the output.
  std::vector<float> lateOut = decode(outFolder.path() / "clean.wav");
  EXPECT_LT(rmsDb(lateOut, 0, 0.2), -60);
  EXPECT_GT(rmsDb(lateOut, 0.3, 1.2), -30);
}

}  // namespace
