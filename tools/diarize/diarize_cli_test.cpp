// The diarize program run as the editor runs it: command lines, standard-output lines, exit
// status and the result file, with the generated models in a private home folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/process/child_process.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  std::vector<std::string> lines;
  int status = -1;
};

class DiarizeCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing_support::TempDir("diarize-home");
    ASSERT_TRUE(diarizer_testing::makeModels(models()));
  }
  static void TearDownTestSuite() { delete home_; }
  static fs::path models() { return home_->path() / "Library" / "Application Support" / "Auralith" / "Models"; }

  // Runs diarize with `args` (already quoted) in the private home, or in `home` with `environment`
  // ("NAME=value " words) added.
  Outcome diarize(const std::string& args, const fs::path& home = {}, const std::string& environment = {}) {
    const std::string command = environment + "HOME='" + (home.empty() ? home_->path() : home).string() + "' " +
                                testing_support::binaryDir().string() + "/tools/diarize/diarize " + args +
                                " 2>/dev/null";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    char line[65536];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      EXPECT_EQ(text.back(), '\n');
      text.pop_back();
      run.lines.push_back(text);
    }
    const int status = pipe ? pclose(pipe) : -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  static void ffmpeg(const std::string& args) {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()), 0) << args;
  }

  testing_support::TempDir work_{"diarize-cli"};
  static testing_support::TempDir* home_;
};
testing_support::TempDir* DiarizeCliTest::home_ = nullptr;

std::string voiceSource(const char* hz[3], int seconds) {
  return std::string("-f lavfi -i 'aevalsrc=0.2*(sin(2*PI*") + hz[0] + "*t)+sin(2*PI*" + hz[1] + "*t)+sin(2*PI*" +
         hz[2] + "*t)):s=48000:d=" + std::to_string(seconds) + "' ";
}

TEST_F(DiarizeCliTest, ErrorsAndNoFile) {
  const fs::path out = work_.path() / "out.json";
  ffmpeg("-f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4 '" + (work_.path() / "video.mp4").string() + "'");
  ffmpeg("-f lavfi -i anullsrc=r=48000:cl=mono -t 4 -c:a aac '" + (work_.path() / "silent.m4a").string() + "'");
  std::ofstream(work_.path() / "corrupt.m4a") << std::string(5000, '\x17') << "not a movie";
  struct Case {
    std::string args;
    std::string lastLine;
  } cases[] = {
      {"", R"({"error":"usage: diarize <input> <out.json>"})"},
      {"'" + (work_.path() / "video.mp4").string() + "'", R"({"error":"usage: diarize <input> <out.json>"})"},
      {"'" + (work_.path() / "video.mp4").string() + "' '" + out.string() + "'",
       R"({"error":"This file has no audio"})"},
      {"'" + (work_.path() / "silent.m4a").string() + "' '" + out.string() + "'",
       R"({"error":"No speech detected in audio"})"},
      {"'" + (work_.path() / "silent.m4a").string() + "' '" + out.string() + "' --threshold 2",
       R"({"error":"Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 2.0"})"},
      {"'" + (work_.path() / "silent.m4a").string() + "' '" + out.string() + "' --fa inf",
       R"x({"error":"Invalid configuration: clustering warm-start Fa\/Fb must be positive and finite (Fa=inf, Fb=0.8)"})x"},
      {"'" + (work_.path() / "silent.m4a").string() + "' '" + out.string() + "' --fb nan",
       R"x({"error":"Invalid configuration: clustering warm-start Fa\/Fb must be positive and finite (Fa=0.07, Fb=nan)"})x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome run = diarize(c.args);
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), c.lastLine);
    EXPECT_FALSE(fs::exists(out));
  }

  Outcome corrupt = diarize("'" + (work_.path() / "corrupt.m4a").string() + "' '" + out.string() + "'");
  EXPECT_EQ(corrupt.status, 1);
  ASSERT_EQ(corrupt.lines.size(), 1u);
  EXPECT_TRUE(json::parse(corrupt.lines[0]).contains("error"));
}

TEST_F(DiarizeCliTest, TwoVoices) {
  const char* a[3] = {"200", "400", "600"};
  const char* b[3] = {"1000", "1200", "1400"};
  const fs::path input = work_.path() / "two voices.m4a";
  ffmpeg(voiceSource(a, 15) + voiceSource(b, 15) + "-filter_complex concat=n=2:v=0:a=1 -c:a aac -b:a 128k '" +
         input.string() + "'");
  const fs::path out = work_.path() / "new" / "folders" / "result.json";
  Outcome run = diarize("'" + input.string() + "' '" + out.string() + "'");
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back());
  ASSERT_GE(run.lines.size(), 3u);

  double last = -1;
  size_t i = 0;
  for (; i + 2 < run.lines.size(); ++i) {
    const double p = json::parse(run.lines[i])["progress"].get<double>();
    EXPECT_GT(p, last);
    EXPECT_LE(p, 0.3);
    EXPECT_NEAR(std::round(p * 50) / 50, p, 1e-12) << "not a 0.02 step";
    last = p;
  }
  EXPECT_DOUBLE_EQ(last, 0.3);
  EXPECT_EQ(run.lines[i], R"({"progress":0.4})");
  const json final = json::parse(run.lines.back());
  EXPECT_EQ(final["ok"], true);
  EXPECT_EQ(final["speakers"], 2);

  std::ifstream file(out);
  ASSERT_TRUE(file) << "no result file";
  const json result = json::parse(file);
  EXPECT_EQ(result["version"], 1);
  EXPECT_EQ(result["source"], "two voices.m4a");
  EXPECT_EQ(result["durationMs"], 30000);
  EXPECT_EQ(result["speakers"], 2);
  EXPECT_EQ(result["talk"], final["talk"]);
  const auto& segments = result["segments"];
  ASSERT_GE(segments.size(), 2u);
  size_t change = 1;
  while (change < segments.size() && segments[change][2] == segments[0][2]) ++change;
  ASSERT_LT(change, segments.size()) << segments.dump();
  EXPECT_NEAR(segments[change - 1][1].get<double>(), 15000, 500) << segments.dump();
  EXPECT_NEAR(segments[change][0].get<double>(), 15000, 500) << segments.dump();
  for (const auto& segment : segments) EXPECT_LE(segment[1].get<int64_t>(), 30000) << "past the audio's end";
  EXPECT_FALSE(fs::exists(out.string() + ".part"));

  // A second run replaces the result; a cut-off copy of the input fails without touching it.
  const std::string before = json::parse(std::ifstream(out)).dump();
  std::ifstream whole(input, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  std::ofstream(work_.path() / "cut.m4a", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  Outcome cut = diarize("'" + (work_.path() / "cut.m4a").string() + "' '" + out.string() + "'");
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(json::parse(cut.lines.back()).contains("error"));
  EXPECT_EQ(json::parse(std::ifstream(out)).dump(), before);

  // A result that cannot be written as JSON (a file name that is not UTF-8) ends in an error
  // line, status 1 and no file.
  const fs::path odd = work_.path() / "odd\xff.m4a";
  fs::copy_file(input, odd);
  const fs::path oddOut = work_.path() / "odd.json";
  Outcome unwritable = diarize("'" + odd.string() + "' '" + oddOut.string() + "'");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(json::parse(unwritable.lines.back())["error"],
            "Couldn't write " + oddOut.string() + ": the result cannot be written as JSON");
  EXPECT_FALSE(fs::exists(oddOut));
}

// Options, unknown flags and the output are checked first: without any model installed each of
// them is the one error line (no progress, nothing written), not "not installed".
TEST_F(DiarizeCliTest, ArgumentsAndOutputAreCheckedBeforeDecodingOrModels) {
  const fs::path input = work_.path() / "tone.m4a";
  const char* a[3] = {"200", "400", "600"};
  ffmpeg(voiceSource(a, 3) + "-c:a aac '" + input.string() + "'");
  std::ofstream(work_.path() / "file") << "a file";
  fs::create_directory(work_.path() / "folder");
  fs::create_directory(work_.path() / "locked");
  fs::permissions(work_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string in = "'" + input.string() + "' ";
  const std::string out = "'" + (work_.path() / "out.json").string() + "'";
  const std::string fa = "Invalid configuration: clustering warm-start Fa/Fb must be positive and finite ";
  const std::string usage = "; usage: diarize <input> <out.json> [--threshold X] [--fa X] [--fb X]";
  struct Case {
    std::string args, error;
  } cases[] = {
      {in + out + " --threshold -1",
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got -1.0"},
      {in + out + " --threshold 1e400",
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got inf"},
      {in + out + " --fa nan", fa + "(Fa=nan, Fb=0.8)"},
      {in + out + " --fb inf", fa + "(Fa=0.07, Fb=inf)"},
      {in + out + " --fb 1e400", fa + "(Fa=0.07, Fb=inf)"},
      {in + out + " --treshold 0.5", "unknown option --treshold" + usage},
      {in + out + " --fa 0.1 -v", "unknown option -v" + usage},
      {in + "'" + (work_.path() / "folder").string() + "'", "Couldn't write " + (work_.path() / "folder").string() +
                                                                ": cannot write " + (work_.path() / "folder").string() +
                                                                ": Is a directory"},
      {in + "'" + (work_.path() / "file" / "out.json").string() + "'",
       "Couldn't write " + (work_.path() / "file" / "out.json").string() + ": cannot write " +
           (work_.path() / "file" / "out.json").string() + ": Not a directory"},
      {in + "'" + (work_.path() / "locked" / "out.json").string() + "'",
       "Couldn't write " + (work_.path() / "locked" / "out.json").string() + ": cannot write " +
           (work_.path() / "locked" / "out.json").string() + ": Permission denied"},
  };
  // Root writes into a folder without write permission: that case is dropped when running as root.
  const bool lockedBites = ::access((work_.path() / "locked").c_str(), W_OK) != 0;
  testing_support::TempDir empty{"diarize-no-models"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (!lockedBites && c.args.find("locked") != std::string::npos) continue;
    Outcome run = diarize(c.args, empty.path(), "REGISTRY_URL=http://127.0.0.1:9 ");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u) << run.lines.front();
    EXPECT_EQ(json::parse(run.lines[0]).value("error", ""), c.error);
  }
  EXPECT_FALSE(fs::exists(work_.path() / "out.json"));
  EXPECT_FALSE(fs::exists(empty.path() / "Library")) << "a model folder was made";
  fs::permissions(work_.path() / "locked", fs::perms::owner_all);
}

// Without models the error says why, what is missing, where and how to provide it, and leaves no
// empty model folder; a damaged model says "damaged" rather than blaming the network.
TEST_F(DiarizeCliTest, MissingAndDamagedModels) {
  const fs::path input = work_.path() / "tone.m4a";
  const char* a[3] = {"200", "400", "600"};
  ffmpeg(voiceSource(a, 3) + "-c:a aac '" + input.string() + "'");
  const fs::path out = work_.path() / "out.json";
  const std::string hub = "REGISTRY_URL=http://127.0.0.1:9 ";
  testing_support::TempDir empty{"diarize-empty-home"};
  const fs::path emptyModels = empty.path() / "Library" / "Application Support" / "Auralith" / "Models";
  const std::string folder = (emptyModels / "speaker-diarization-coreml").string();

  Outcome none = diarize("'" + input.string() + "' '" + out.string() + "'", empty.path(), hub);
  EXPECT_EQ(none.status, 1);
  ASSERT_FALSE(none.lines.empty());
  const std::string error = json::parse(none.lines.back()).value("error", "");
  EXPECT_EQ(error.rfind("The diarization models are not installed \u2014 no network: the model hub http://127.0.0.1:9 "
                        "could not be reached (",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find(". Missing in " + folder +
                       ": Segmentation.mlmodelc, FBank.mlmodelc, Embedding.mlmodelc, PldaRho.mlmodelc, "
                       "plda-parameters.json. Copy the model folder into place, or serve it from a model hub named by "
                       "REGISTRY_URL (now http://127.0.0.1:9); docs/models.md in the source says how."),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(empty.path() / "Library")) << "an empty model folder stayed behind";
  EXPECT_FALSE(fs::exists(out));

  testing_support::TempDir damaged{"diarize-damaged-home"};
  const fs::path damagedModels = damaged.path() / "Library" / "Application Support" / "Auralith" / "Models";
  fs::create_directories(damagedModels);
  fs::copy(models(), damagedModels, fs::copy_options::recursive);
  std::ofstream(damagedModels / "speaker-diarization-coreml" / "Embedding.mlmodelc" / "model.onnx") << "damaged";
  Outcome broken = diarize("'" + input.string() + "' '" + out.string() + "'", damaged.path(), hub);
  EXPECT_EQ(broken.status, 1);
  ASSERT_FALSE(broken.lines.empty());
  const std::string damage = json::parse(broken.lines.back()).value("error", "");
  EXPECT_EQ(damage.rfind("The diarization models are not installed \u2014 the model is damaged: ", 0), 0u) << damage;
  EXPECT_NE(damage.find("a fresh copy could not be downloaded"), std::string::npos) << damage;
}

// Lays out `repository` (a folder of bundles and side files) as the static model hub of
// docs/models.md: every file under <hub>/Sondera/<name>/resolve/main/, and the listing of every
// folder as the JSON array in <hub>/api/models/Sondera/<name>/tree/main/[<folder>/]index.html.
void layOutStaticHub(const fs::path& repository, const fs::path& hub, const std::string& name) {
  const fs::path files = hub / "Sondera" / name / "resolve" / "main";
  const fs::path listings = hub / "api" / "models" / "Sondera" / name / "tree" / "main";
  std::vector<fs::path> folders{repository};
  for (const auto& entry : fs::recursive_directory_iterator(repository))
    if (entry.is_directory()) folders.push_back(entry.path());
  for (const fs::path& folder : folders) {
    const fs::path relative = folder.lexically_relative(repository);
    json listing = json::array();
    for (const auto& entry : fs::directory_iterator(folder)) {
      const fs::path path = entry.path().lexically_relative(repository);
      listing.push_back({{"path", path.string()}, {"type", entry.is_directory() ? "directory" : "file"}});
      if (!entry.is_directory()) {
        fs::create_directories((files / path).parent_path());
        fs::copy_file(entry.path(), files / path);
      }
    }
    fs::create_directories(listings / relative);
    std::ofstream((listings / relative / "index.html").lexically_normal()) << listing.dump();
  }
}

// `python3 -m http.server` on 127.0.0.1 serving `folder`, stopped with the object.
class StaticServer {
 public:
  explicit StaticServer(const fs::path& folder) {
    child_ = platform::ChildProcess::spawn(
        "/usr/bin/python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder.string()},
        {.pipeOutput = true});
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
      const ssize_t n = ::read(child_->stdoutFd(), buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = text.find("(http://");
    if (at != std::string::npos) url_ = text.substr(at + 1, text.find('/', at + 8) - at - 1);
  }
  ~StaticServer() { child_->kill(); }
  const std::string& url() const { return url_; }

 private:
  std::shared_ptr<platform::ChildProcess> child_;
  std::string url_;
};

// A hub that is nothing but files behind a plain static file server fills an empty cache, and the
// audio is diarized; a folder served without the listing files says which listing answered 404.
TEST_F(DiarizeCliTest, ModelsFromAPlainStaticFileServer) {
  const char* a[3] = {"200", "400", "600"};
  const char* b[3] = {"1000", "1200", "1400"};
  const fs::path input = work_.path() / "two.m4a";
  ffmpeg(voiceSource(a, 10) + voiceSource(b, 10) + "-filter_complex concat=n=2:v=0:a=1 -c:a aac '" + input.string() +
         "'");
  const fs::path out = work_.path() / "out.json";
  const fs::path repository = diarizer_testing::repositoryFolder(models());
  layOutStaticHub(repository, work_.path() / "hub", "speaker-diarization-coreml");
  StaticServer server(work_.path() / "hub");
  ASSERT_FALSE(server.url().empty()) << "the static server did not start";

  testing_support::TempDir fresh{"diarize-static-hub"};
  Outcome run =
      diarize("'" + input.string() + "' '" + out.string() + "'", fresh.path(), "REGISTRY_URL=" + server.url() + " ");
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_EQ(json::parse(run.lines.back())["speakers"], 2);
  const fs::path cached =
      diarizer_testing::repositoryFolder(fresh.path() / "Library" / "Application Support" / "Auralith" / "Models");
  for (const auto& entry : fs::recursive_directory_iterator(repository)) {
    if (entry.is_directory()) continue;
    const fs::path file = cached / entry.path().lexically_relative(repository);
    EXPECT_EQ(fs::exists(file) ? fs::file_size(file) : 0, entry.file_size()) << file;
  }

  // The repository folder alone, as <root>/Sondera/<folder>/: every listing answers 404.
  fs::create_directories(work_.path() / "bare" / "Sondera");
  fs::copy(repository, work_.path() / "bare" / "Sondera" / "speaker-diarization-coreml", fs::copy_options::recursive);
  StaticServer bare(work_.path() / "bare");
  testing_support::TempDir empty{"diarize-bare-hub"};
  Outcome missing =
      diarize("'" + input.string() + "' '" + out.string() + "'", empty.path(), "REGISTRY_URL=" + bare.url() + " ");
  EXPECT_EQ(missing.status, 1);
  const std::string error = json::parse(missing.lines.back()).value("error", "");
  EXPECT_EQ(error.rfind("The diarization models are not installed \u2014 the model hub " + bare.url() +
                            " answered 404 to the listing " + bare.url() +
                            "/api/models/Sondera/speaker-diarization-coreml/tree/main (Model file not found: ",
                        0),
            0u)
      << error;
  EXPECT_EQ(error.find(".."), std::string::npos) << error;
}

// A recording whose header declares more than its file holds, and an output that is the input:
// both end in one error line before any work (no progress line), and nothing is written.
TEST_F(DiarizeCliTest, CutShortInputsAndAnOutputOverTheInput) {
  const char* a[3] = {"200", "400", "600"};
  const fs::path whole = work_.path() / "whole.mp4";
  ffmpeg(voiceSource(a, 10) + "-c:a aac -movflags +faststart '" + whole.string() + "'");
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path cut = work_.path() / "cut.mp4";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const fs::path out = work_.path() / "out.json";

  Outcome shortRun = diarize("'" + cut.string() + "' '" + out.string() + "'");
  EXPECT_EQ(shortRun.status, 1);
  ASSERT_FALSE(shortRun.lines.empty());
  const std::string error = json::parse(shortRun.lines.back())["error"];
  EXPECT_TRUE(error.starts_with("cut.mp4 is cut short: ") && error.ends_with(" s of 10 s readable")) << error;
  EXPECT_FALSE(fs::exists(out));

  Outcome over = diarize("'" + whole.string() + "' '" + (work_.path() / "." / "whole.mp4").string() + "'");
  EXPECT_EQ(over.status, 1);
  ASSERT_EQ(over.lines.size(), 1u) << over.lines.front();
  EXPECT_TRUE(json::parse(over.lines[0])["error"].get<std::string>().starts_with("Couldn't write ")) << over.lines[0];
  std::ifstream after(whole, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), bytes);
}

}  // namespace
