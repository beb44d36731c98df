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

struct Loudness {
  double integrated = NAN;  // LUFS
  double truePeak = NAN;    // dBFS
};

Loudness loudnessOf(const fs::path& file) {
  // ffmpeg's EBU R128 meter prints its summary on standard error.
  auto r = run("ffmpeg -nostdin -nostats -i " + shellQuote(file.string()) + " -af ebur128=peak=true -f null - 2>&1");
  Loudness l;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex(R"(Integrated loudness:\s*I:\s*(-?[0-9.]+) LUFS)")))
    l.integrated = std::stod(m[1]);
  if (std::regex_search(r.output, m, std::regex(R"(True peak:\s*Peak:\s*(-?[0-9.]+|-inf) dBFS)")))
    l.truePeak = m[1] == "-inf" ? -INFINITY : std::stod(m[1]);
  return l;
}

double integratedLufs(const fs::path& file) { return loudnessOf(file).integrated; }

// About 12 s of espeak-ng speech in three sentences with pauses at 0-0.7, 2.7-3.9, 7.0-8.2 and
// 11.4-12.1 s, at 22.05 kHz; nothing when espeak-ng is missing.
std::optional<fs::path> speechWav() {
  static std::optional<fs::path> made = []() -> std::optional<fs::path> {
    if (run("command -v espeak-ng >/dev/null").exitCode != 0) return std::nullopt;
    fs::path speech = testing_support::scratchFolder() / "speech.wav";
    auto r = run("espeak-ng -m -s 165 -w " + shellQuote(speech.string()) +
                 " '<speak><break time=\"700ms\"/>The microphone of a take is rarely studio quality."
                 "<break time=\"1200ms\"/>This tool turns it into a clean and evenly loud voice."
                 "<break time=\"1200ms\"/>It must never clip, and never overwrite its own input."
                 "<break time=\"700ms\"/></speak>'");
    if (r.exitCode != 0) return std::nullopt;
    return speech;
  }();
  return made;
}

// The speech mixed with pink noise 20 dB below the voice, as 48 kHz AAC.
std::optional<fs::path> noisyTake() {
  static std::optional<fs::path> made = []() -> std::optional<fs::path> {
    auto speech = speechWav();
    if (!speech) return std::nullopt;
    return fixtureMovie("take.m4a",
                        "-i " + shellQuote(speech->string()) +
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
  // A fast-start movie (its header first) that declares 10 s, cut in half: the demuxer simply
  // meets the end of the file.
  auto fastStart = fixtureMovie("fast-start.mp4",
                                "-f lavfi -i testsrc=s=160x120:r=10:d=10 -f lavfi "
                                "-i sine=f=220:r=48000:d=10 -c:v libx264 -c:a aac -movflags +faststart");
  const fs::path cut = media.path() / "cut.mp4";
  fs::copy_file(fastStart, cut);
  fs::resize_file(cut, fs::file_size(fastStart) / 2);
  struct Case {
    const char* name;
    fs::path input;
    std::string error;  // a regular expression; empty: any non-empty text
  } cases[] = {
      {"a video without audio", videoOnly, "This file has no microphone audio"},
      {"not media at all", junk, ""},
      {"a truncated recording", truncated, ""},
      {"a fast-start movie cut in half", cut, R"(cut\.mp4 is cut short: [45](\.[0-9])? s of 10 s readable)"},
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
      EXPECT_TRUE(std::regex_match(last["error"].get<std::string>(), std::regex(c.error))) << last;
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

// Mean |x| of consecutive 1 ms windows.
std::vector<float> envelopeOf(const std::vector<float>& samples) {
  std::vector<float> envelope(samples.size() / 48);
  for (size_t i = 0; i < envelope.size(); ++i) {
    float sum = 0;
    for (size_t j = 0; j < 48; ++j) sum += std::abs(samples[i * 48 + j]);
    envelope[i] = sum / 48;
  }
  return envelope;
}

// How many milliseconds `later` runs behind `reference` (negative: ahead), within +-100 ms.
int shiftMs(const std::vector<float>& reference, const std::vector<float>& later) {
  const std::vector<float> a = envelopeOf(reference), b = envelopeOf(later);
  const int n = static_cast<int>(std::min(a.size(), b.size()));
  int best = 0;
  double bestScore = -1;
  for (int shift = -100; shift <= 100; ++shift) {
    double score = 0;
    for (int i = 100; i < n - 100; ++i)
      score += static_cast<double>(a[static_cast<size_t>(i)]) * b[static_cast<size_t>(i + shift)];
    if (score > bestScore) {
      bestScore = score;
      best = shift;
    }
  }
  return best;
}

// 22 s of room tone (mains hum, with or without pink noise, or a steady tone) before the voice,
// which then talks over it: the processing delay found is the one found on the voice alone.
TEST(VoxmendCommandTest, RoomToneBeforeTheVoiceKeepsTheTrueDelay) {
  auto speech = speechWav();
  if (!speech) GTEST_SKIP() << "espeak-ng is missing";
  testing_support::TempDir tmp("voxmend-tmp"), outFolder("voxmend-out");
  const fs::path clean =
      fixtureMovie("speech-48k.wav", "-i " + shellQuote(speech->string()) + " -ar 48000 -c:a pcm_s16le");
  Outcome reference = voxmend({clean.string(), (outFolder.path() / "reference.wav").string()}, tmp.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.stdoutText;
  const int trueLag = reference.last()["lagFrames"].get<int>();
  EXPECT_GT(trueLag, 0);
  struct Case {
    const char* name;
    std::string tone;  // an aevalsrc expression
    bool pink;         // pink noise under it
  } cases[] = {
      {"50 Hz hum", "0.05*sin(2*PI*50*t)", false},
      {"60 Hz hum", "0.05*sin(2*PI*60*t)+0.02*sin(2*PI*180*t)", false},
      {"50 Hz hum in pink noise", "0.05*sin(2*PI*50*t)", true},
      {"a steady 440 Hz tone", "0.03*sin(2*PI*440*t)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".wav";
    std::string noise = "aevalsrc='" + c.tone + "':s=48000:d=34";
    if (c.pink)
      noise += "[h];anoisesrc=color=pink:amplitude=0.01:sample_rate=48000:duration=34:seed=3[p];[h][p]amix=normalize=0";
    const fs::path input =
        fixtureMovie(name, "-i " + shellQuote(clean.string()) + " -filter_complex \"" + noise +
                               "[n];[0:a]adelay=22000[s];[n][s]amix=inputs=2:duration=first:normalize=0\""
                               " -c:a pcm_s16le");
    Outcome r = voxmend({input.string(), (outFolder.path() / name).string()}, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.stdoutText;
    EXPECT_NEAR(r.last()["lagFrames"].get<int>(), trueLag, 48);
  }
}

// Quiet, ordinary and very quiet speech all reach -16 LUFS (within 0.5 LU) with a true peak at or
// below the ceiling of -2 dBFS, as ffmpeg's EBU R128 meter measures them.
TEST(VoxmendCommandTest, OutputMeetsTheLoudnessTargetAndTheCeiling) {
  auto speech = speechWav();
  if (!speech) GTEST_SKIP() << "espeak-ng is missing";
  testing_support::TempDir tmp("voxmend-tmp"), outFolder("voxmend-out");
  const fs::path clean =
      fixtureMovie("speech-48k.wav", "-i " + shellQuote(speech->string()) + " -ar 48000 -c:a pcm_s16le");
  const double measured = integratedLufs(clean);
  ASSERT_TRUE(std::isfinite(measured));
  for (double target : {-20.5, -30.0, -37.5}) {
    SCOPED_TRACE(target);
    const std::string name = "speech" + std::to_string(target) + ".wav";
    const fs::path input =
        fixtureMovie(name, "-i " + shellQuote(clean.string()) + " -af volume=" + std::to_string(target - measured) +
                               "dB -c:a pcm_s16le");
    EXPECT_NEAR(integratedLufs(input), target, 0.2);
    const fs::path out = outFolder.path() / name;
    Outcome r = voxmend({input.string(), out.string()}, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.stdoutText;
    const Loudness l = loudnessOf(out);
    EXPECT_NEAR(l.integrated, -16, 0.5);
    EXPECT_LE(l.truePeak, 20 * std::log10(0.794) + 0.05);  // printed to 0.1 dB
  }
}

// An MP3's encoder priming (which its decoder skips) is not silence before the voice: the output
// of an MP3 lines up with the output of the same recording as PCM.
TEST(VoxmendCommandTest, EncoderPrimingIsNotLeadSilence) {
  auto speech = speechWav();
  if (!speech) GTEST_SKIP() << "espeak-ng is missing";
  testing_support::TempDir tmp("voxmend-tmp"), outFolder("voxmend-out");
  const fs::path clean =
      fixtureMovie("speech-48k.wav", "-i " + shellQuote(speech->string()) + " -ar 48000 -c:a pcm_s16le");
  const fs::path mp3 = fixtureMovie("speech.mp3", "-i " + shellQuote(clean.string()) + " -c:a libmp3lame -b:a 128k");
  const fs::path fromPcm = outFolder.path() / "pcm.wav", fromMp3 = outFolder.path() / "mp3.wav";
  ASSERT_EQ(voxmend({clean.string(), fromPcm.string()}, tmp.path()).exitCode, 0);
  Outcome r = voxmend({mp3.string(), fromMp3.string()}, tmp.path());
  ASSERT_EQ(r.exitCode, 0) << r.stdoutText;
  EXPECT_NEAR(r.last()["seconds"].get<double>(), 12.08, 0.05);
  EXPECT_LE(std::abs(shiftMs(decode(fromPcm), decode(fromMp3))), 1);
}

// An output that is a folder, or that lies below a file, is refused with the system's reason
// before the input is read: one error line, no progress.
TEST(VoxmendCommandTest, AnOutputThatIsAFolderOrBelowAFileFailsBeforeTheWork) {
  testing_support::TempDir tmp("voxmend-tmp"), outFolder("voxmend-out");
  const fs::path input = fixtureMovie("tone3.wav", "-f lavfi -i sine=f=300:r=48000:d=3");
  fs::create_directory(outFolder.path() / "clean.wav");
  std::ofstream(outFolder.path() / "file") << "text";
  const std::pair<fs::path, std::string> cases[] = {
      {outFolder.path() / "clean.wav", "Is a directory"},
      {outFolder.path() / "file" / "clean.wav", "Not a directory"},
      {outFolder.path() / "file" / "deeper" / "clean.wav", "Not a directory"},
  };
  for (const auto& [output, reason] : cases) {
    SCOPED_TRACE(output);
    Outcome r = voxmend({input.string(), output.string()}, tmp.path());
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 1u) << r.stdoutText;
    EXPECT_EQ(r.last().value("error", ""), "cannot write " + output.string() + ": " + reason);
  }
  EXPECT_TRUE(fs::is_empty(outFolder.path() / "clean.wav"));
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
}

// An output folder that cannot be written is found before the input is read: one error line and
// no progress before it.
TEST(VoxmendCommandTest, AnUnwritableOutputFolderFailsBeforeTheWork) {
  testing_support::TempDir tmp("voxmend-tmp"), outFolder("voxmend-out");
  const fs::path input = fixtureMovie("tone3.wav", "-f lavfi -i sine=f=300:r=48000:d=3");
  const fs::path locked = outFolder.path() / "locked";
  fs::create_directory(locked);
  // chattr +i holds for root too; chmod only for others.
  const bool immutable = run("chattr +i " + shellQuote(locked.string()) + " 2>/dev/null").exitCode == 0;
  if (!immutable) fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const bool writable = std::ofstream(locked / "probe").good();
  if (writable) {
    fs::remove(locked / "probe");
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "no way to make a folder read-only here";
  }
  Outcome r = voxmend({input.string(), (locked / "clean.wav").string()}, tmp.path());
  if (immutable) run("chattr -i " + shellQuote(locked.string()));
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.lines.size(), 1u) << r.stdoutText;
  EXPECT_TRUE(r.last().contains("error")) << r.stdoutText;
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_TRUE(isEmptyFolder(tmp.path()));
}

}  // namespace
