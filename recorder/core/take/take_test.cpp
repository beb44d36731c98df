#include "recorder/core/take/take.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using platform::Json;

class TakeTest : public ::testing::Test {
 protected:
  void writeText(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }
  void write(const std::string& name, const Json& content) { writeText(name, content.dump()); }
  static Json words(std::initializer_list<std::tuple<const char*, double, double>> list) {
    Json out = Json::array();
    for (auto& [text, start, end] : list) out.push_back({{"text", text}, {"startMs", start}, {"endMs", end}});
    return out;
  }
  static std::vector<std::tuple<std::string, double, double>> timed(const Take& t) {
    std::vector<std::tuple<std::string, double, double>> out;
    for (const Word& w : t.words) out.emplace_back(w.text, w.startMs, w.endMs);
    return out;
  }
  testing_support::TempDir tmp_{"orvanta-take"};
  const fs::path dir_ = tmp_.path();
};

using Timed = std::vector<std::tuple<std::string, double, double>>;

TEST_F(TakeTest, BaseNameCutsEachKnownSuffixOnceInItsOrder) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"/t/Take_x.mov", "Take_x"},
      {"/t/Take_x_webcam.mov", "Take_x"},
      {"/t/Take_x_transcript.json", "Take_x"},
      {"/t/Take_x_filmstrip.jpg", "Take_x"},
      {"/t/Take_x_merged_preview.mp4", "Take_x"},
      {"/t/Take_x_sync_webcam.json", "Take_x"},
      {"/t/Take_x_webcam_sync.json", "Take_x_webcam"},
      {"/t/Take_x_pauses.json", "Take_x_pauses"},
      {"/t/Take_x_project.json", "Take_x_project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Take::baseName(c.path), c.base);
  }
}

TEST_F(TakeTest, AMissingScreenMovieIsTheOneError) {
  writeText("Take_x.mov", "");
  struct Case {
    const char* file;
    const char* manifest;  // null: none
    std::string tested;
  } cases[] = {
      {"Take_x_pauses.json", nullptr, "Take_x_pauses.mov"},
      {"Take_y_sync.json", "{}", "Take_y.mov"},
      {"Take_x.mov", R"({"screenFileName":"Other.mov"})", "Other.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.manifest) writeText(Take::baseName(c.file) + "_sync.json", c.manifest);
    try {
      Take::load((dir_ / c.file).string(), true);
      ADD_FAILURE() << "loaded without a screen movie";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.domain(), "Take");
      EXPECT_EQ(e.code(), 1);
      EXPECT_EQ(e.message(), "No screen file at " + (dir_ / c.tested).string());
    }
    fs::remove(dir_ / (Take::baseName(c.file) + "_sync.json"));
  }
}

TEST_F(TakeTest, ReadsMoviesManifestValuesAndTidiedWords) {
  writeText("Take_x.mov", "");
  write("Take_x_transcript.json",
        Json{{"words", words({{"b", 500, 500}, {"dropped", 500, 400}, {"a", 100, 200}, {"b2", 500, 600}})},
             {"aligned", true},
             {"timeBase", "screenFile"},
             {"extra", 1}});
  Take t = Take::load((dir_ / "Take_x_transcript.json").string(), false);
  EXPECT_EQ(t.base, "Take_x");
  EXPECT_EQ(t.dir, dir_);
  EXPECT_EQ(t.screenURL, dir_ / "Take_x.mov");
  EXPECT_FALSE(t.webcamURL.has_value());
  EXPECT_EQ(timed(t), (Timed{{"a", 100, 200}, {"b", 500, 500}, {"b2", 500, 600}}));
  EXPECT_TRUE(t.aligned);
  EXPECT_EQ(t.recorder, "framewell");
  EXPECT_EQ(t.webcamOffsetMs, 0);
  EXPECT_TRUE(t.clips.empty());

  struct Case {
    const char* manifest;
    std::string recorder;
    double screenAudioStartMs;
  } cases[] = {
      {R"({"recorder":"reelhouse-recorder","screenAudioStartMs":12.5})", "reelhouse-recorder", 12.5},
      {R"({"recorder":7,"screenAudioStartMs":"12"})", "framewell", 0},
      {"[1]", "framewell", 0},
      {"{not json", "framewell", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    writeText("Take_x_sync.json", c.manifest);
    Take m = Take::load((dir_ / "Take_x.mov").string(), true);
    EXPECT_EQ(m.recorder, c.recorder);
    EXPECT_EQ(m.screenAudioStartMs, c.screenAudioStartMs);
  }

  // A transcript that does not decode gives no words and no alignment.
  write("Take_x_transcript.json", Json{{"words", {{{"startMs", 1}, {"endMs", 2}}}}, {"aligned", true}});
  Take bad = Take::load((dir_ / "Take_x.mov").string(), true);
  EXPECT_TRUE(bad.words.empty());
  EXPECT_FALSE(bad.aligned);
}

TEST_F(TakeTest, MovieNamesFromTheManifestMustBePlainNamesInTheTakesFolder) {
  writeText("Take_x.mov", "");
  writeText("Take_x_webcam.mov", "");
  writeText("custom.mov", "");
  fs::create_directory(dir_ / "sub");
  writeText("sub/inner.mov", "");
  struct Case {
    Json name;
    fs::path screen;
  } cases[] = {
      {"custom.mov", dir_ / "custom.mov"},
      {"../custom.mov", dir_ / "Take_x.mov"},
      {"/etc/hostname", dir_ / "Take_x.mov"},
      {"sub/inner.mov", dir_ / "Take_x.mov"},
      {".", dir_ / "Take_x.mov"},
      {"..", dir_ / "Take_x.mov"},
      {"", dir_ / "Take_x.mov"},
      {42, dir_ / "Take_x.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    write("Take_x_sync.json", Json{{"screenFileName", c.name}, {"webcamFileName", c.name}});
    Take t = Take::load((dir_ / "Take_x.mov").string(), true);
    EXPECT_EQ(t.screenURL, c.screen);
    // The camera movie falls back the same way; "custom.mov" exists and is taken as it is named.
    EXPECT_EQ(t.webcamURL, c.screen == dir_ / "custom.mov" ? dir_ / "custom.mov" : dir_ / "Take_x_webcam.mov");
  }
}

TEST_F(TakeTest, CameraTimedWordsMoveOntoTheScreenTimeline) {
  writeText("Take_x.mov", "");
  struct Case {
    const char* name;
    bool webcam;
    double offset;
    std::optional<std::string> timeBase;
    Timed expected;
  } cases[] = {
      {"no time base, camera, offset -300", true, -300, std::nullopt, {{"w", 0, 600}}},
      {"other time base", true, 250, "webcamFile", {{"w", 450, 1150}}},
      {"screen time base", true, -300, "screenFile", {{"w", 200, 900}}},
      {"no camera movie", false, -300, std::nullopt, {{"w", 200, 900}}},
      {"zero offset", true, 0, std::nullopt, {{"w", 200, 900}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "Take_x_webcam.mov");
    if (c.webcam) writeText("Take_x_webcam.mov", "");
    write("Take_x_sync.json", Json{{"webcamOffsetFromScreenMs", c.offset}});
    Json transcript = {{"words", words({{"w", 200, 900}})}};
    if (c.timeBase) transcript["timeBase"] = *c.timeBase;
    write("Take_x_transcript.json", transcript);
    Take t = Take::load((dir_ / "Take_x.mov").string(), true);
    EXPECT_EQ(timed(t), c.expected);
    EXPECT_EQ(t.webcamOffsetMs, c.offset);
  }
}

TEST_F(TakeTest, AProjectLaysItsClipsOutBehindTheMainTake) {
  writeText("Take_main.mov", "");
  write(
      "Take_main_transcript.json",
      Json{{"words", words({{"early", 100, 400}, {"late", 9990, 10200}, {"after", 10000, 10100}})}, {"aligned", true}});
  writeText("Take_clip.mov", "");
  write("Take_clip_transcript.json",
        Json{{"words",
              words({{"edge", 4999.5, 5400}, {"tail", 7900, 8300}, {"out", 8000, 8100}, {"before", 4998, 5000}})},
             {"aligned", true}});
  const std::string clipPath = (dir_ / "Take_clip_webcam.mov").string();  // any file of the clip's take
  const std::string missingPath = (dir_ / "Take_gone.mov").string();
  write("Take_main_project.json",
        Json{{"version", 3},
             {"mainDurationMs", 10000},
             {"clips",
              {{{"path", "gap"}, {"durationMs", 2000}, {"transition", {{"kind", "dip-black"}, {"ms", 500}}}},
               {{"path", clipPath}, {"durationMs", 3000}, {"inMs", 5000}, {"id", "c1"}},
               {{"path", missingPath}, {"durationMs", 1000}}}},
             {"unknown", true}});

  Take t = Take::load((dir_ / "Take_main.mov").string(), false);
  EXPECT_EQ(timed(t),
            (Timed{{"early", 100, 400}, {"late", 9990, 10200}, {"edge", 12000, 12400}, {"tail", 14900, 15000}}));
  ASSERT_EQ(t.clips.size(), 3u);
  EXPECT_EQ(t.clips[0].take->base, "Gap");
  EXPECT_EQ(t.clips[0].take->recorder, "gap");
  EXPECT_EQ(t.clips[0].take->screenURL, "/gap");
  EXPECT_EQ(t.clips[0].startMs, 10000);
  ASSERT_TRUE(t.clips[0].transition.has_value());
  EXPECT_EQ(t.clips[0].transition->kind, Project::Transition::Kind::dipBlack);
  EXPECT_EQ(t.clips[1].take->base, "Take_clip");
  EXPECT_EQ(t.clips[1].startMs, 12000);
  EXPECT_EQ(t.clips[1].sourceStartMs, 5000);
  EXPECT_EQ(t.clips[2].take->recorder, "missing");
  EXPECT_EQ(t.clips[2].take->base, "Take_gone");
  EXPECT_EQ(t.clips[2].take->screenURL, missingPath);
  EXPECT_TRUE(t.clips[2].take->words.empty());
  EXPECT_EQ(t.clips[2].startMs, 15000);
  EXPECT_TRUE(t.aligned);

  // An unaligned clip take makes the whole take unaligned.
  write("Take_clip_transcript.json", Json{{"words", words({{"edge", 4999.5, 5400}})}});
  EXPECT_FALSE(Take::load((dir_ / "Take_main.mov").string(), false).aligned);
  // Alone, the project is not applied.
  EXPECT_EQ(Take::load((dir_ / "Take_main.mov").string(), true).words.size(), 3u);
}

// An editor project may cut one take into thousands of clips: they share that take, read once.
TEST_F(TakeTest, ClipsOfOneTakeShareIt) {
  writeText("Take_main.mov", "");
  writeText("Take_clip.mov", "");
  write("Take_clip_transcript.json", Json{{"words", words({{"a", 100, 200}, {"b", 1100, 1200}})}});
  Json clips = Json::array();
  for (int i = 0; i < 4; ++i)
    clips.push_back({{"path", (dir_ / "Take_clip.mov").string()}, {"durationMs", 1000}, {"inMs", 1000 * (i % 2)}});
  clips.push_back({{"path", "gap"}, {"durationMs", 10}});
  clips.push_back({{"path", "gap"}, {"durationMs", 10}});
  write("Take_main_project.json", Json{{"version", 1}, {"mainDurationMs", 0}, {"clips", clips}});
  const Take t = Take::load((dir_ / "Take_main.mov").string(), false);
  ASSERT_EQ(t.clips.size(), 6u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(t.clips[i].take.get(), t.clips[0].take.get()) << i;
  EXPECT_EQ(t.clips[5].take.get(), t.clips[4].take.get());
  EXPECT_EQ(t.clips[0].take->words.size(), 2u);
  EXPECT_EQ(timed(t), (Timed{{"a", 100, 200}, {"b", 1100, 1200}, {"a", 2100, 2200}, {"b", 3100, 3200}}));
}

// A take is known by its folder as the file system resolves it and its base name: clips that
// spell it differently ("./", "..", a linked folder, another file of the take) still share it.
TEST_F(TakeTest, ClipsNamingOneTakeAnyWayShareIt) {
  fs::create_directory(dir_ / "clips");
  fs::create_directory_symlink(dir_ / "clips", dir_ / "linked");
  writeText("Take_main.mov", "");
  writeText("clips/Take_clip.mov", "");
  writeText("clips/Take_other.mov", "");
  write("clips/Take_clip_transcript.json", Json{{"words", words({{"a", 100, 200}})}});
  const std::string spellings[] = {
      (dir_ / "clips/Take_clip.mov").string(),
      "clips/Take_clip.mov",
      "./clips/./Take_clip.mov",
      "clips/../clips/Take_clip.mov",
      "linked/Take_clip.mov",
      (dir_ / "linked/Take_clip_sync.json").string(),
      "clips/Take_clip_webcam.mov",
      "clips/Take_clip_transcript.json",
  };
  Json clips = Json::array();
  for (const std::string& path : spellings) clips.push_back({{"path", path}, {"durationMs", 1000}});
  clips.push_back({{"path", "clips/Take_other.mov"}, {"durationMs", 1000}});
  write("Take_main_project.json", Json{{"version", 1}, {"mainDurationMs", 0}, {"clips", clips}});
  const Take t = Take::load((dir_ / "Take_main.mov").string(), false);
  ASSERT_EQ(t.clips.size(), std::size(spellings) + 1);
  for (size_t i = 1; i < std::size(spellings); ++i)
    EXPECT_EQ(t.clips[i].take.get(), t.clips[0].take.get()) << spellings[i];
  EXPECT_EQ(t.clips[0].take->words.size(), 1u);
  EXPECT_EQ(t.words.size(), std::size(spellings));
  EXPECT_NE(t.clips.back().take.get(), t.clips[0].take.get());
  EXPECT_EQ(t.clips.back().take->base, "Take_other");
}

TEST_F(TakeTest, AnEmptyOrUndecodableProjectLeavesTheSingleTake) {
  writeText("Take_main.mov", "");
  write("Take_main_transcript.json", Json{{"words", words({{"a", 100, 200}, {"late", 20000, 20100}})}});
  const char* projects[] = {
      R"({"version":1,"mainDurationMs":10000,"clips":[]})",
      R"({"version":1,"mainDurationMs":10000,"clips":[{"path":"gap","durationMs":1,"transition":{"kind":"wipe","ms":1}}]})",
      R"({"version":1.5,"mainDurationMs":10000,"clips":[{"path":"gap","durationMs":1}]})",
      R"({"version":1e30,"mainDurationMs":10000,"clips":[{"path":"gap","durationMs":1}]})",
      R"({"version":18446744073709551615,"mainDurationMs":10000,"clips":[{"path":"gap","durationMs":1}]})",
      R"({"mainDurationMs":10000,"clips":[{"path":"gap","durationMs":1}]})",
      R"({"version":1,"mainDurationMs":10000,"clips":[{"durationMs":1}]})",
      "not json",
  };
  for (const char* p : projects) {
    SCOPED_TRACE(p);
    writeText("Take_main_project.json", p);
    Take t = Take::load(dir_, "Take_main");
    EXPECT_EQ(t.words.size(), 2u);
    EXPECT_TRUE(t.clips.empty());
  }
}

// Sidecars that are not regular files are skipped, never opened (a FIFO would block the reader).
TEST_F(TakeTest, SidecarsThatAreNotRegularFilesAreSkipped) {
  writeText("Take_main.mov", "");
  for (const char* sidecar : {"Take_main_sync.json", "Take_main_transcript.json", "Take_main_project.json"})
    ASSERT_EQ(mkfifo((dir_ / sidecar).c_str(), 0600), 0) << sidecar;
  Take t = Take::load((dir_ / "Take_main.mov").string(), false);
  EXPECT_EQ(t.screenURL, dir_ / "Take_main.mov");
  EXPECT_TRUE(t.words.empty());
  EXPECT_TRUE(t.clips.empty());
}

// Relative clip paths are in the project file's folder, whatever the current folder; a take named
// by many clips is read once and appears in each of them.
TEST_F(TakeTest, RelativeClipPathsResolveAgainstTheProjectsFolder) {
  fs::create_directory(dir_ / "clips");
  writeText("Take_main.mov", "");
  writeText("clips/Take_clip.mov", "");
  write("clips/Take_clip_transcript.json", Json{{"words", words({{"hi", 100, 200}})}, {"aligned", true}});
  Json clips = Json::array();
  for (int i = 0; i < 3000; ++i) clips.push_back({{"path", "clips/Take_clip.mov"}, {"durationMs", 1000}});
  write("Take_main_project.json", Json{{"version", 1}, {"mainDurationMs", 0}, {"clips", clips}});
  const fs::path elsewhere = fs::current_path();
  fs::current_path("/");
  Take t = Take::load((dir_ / "Take_main.mov").string(), false);
  fs::current_path(elsewhere);
  ASSERT_EQ(t.clips.size(), 3000u);
  EXPECT_EQ(t.clips[2999].take->recorder, "framewell");
  EXPECT_EQ(t.clips[2999].take->screenURL, dir_ / "clips" / "Take_clip.mov");
  EXPECT_EQ(t.words.size(), 3000u);
}

TEST(ProjectTest, EncodesAndDecodesWithTheFieldNames) {
  Project p{2,
            1500.5,
            {{"gap", 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
             {"/t/Take_a.mov", 200, 50.0, "id1", "m1", Project::Transition{Project::Transition::Kind::dipWhite, 300}}}};
  Json j = p;
  EXPECT_EQ(j["clips"][0].size(), 2u);  // absent optional fields are left out
  EXPECT_EQ(j["clips"][1]["transition"]["kind"], "dip-white");
  EXPECT_EQ(j.get<Project>(), p);
  for (auto kind : Project::Transition::allKinds)
    EXPECT_EQ(Project::Transition::kindFromRawValue(Project::Transition::rawValue(kind)), kind);
  Word w{"hi", 1, 2, std::nullopt};
  EXPECT_EQ(Json(w), (Json{{"text", "hi"}, {"startMs", 1.0}, {"endMs", 2.0}}));
  EXPECT_EQ(Json(Word{"hi", 1, 2, 0.5}).get<Word>(), (Word{"hi", 1, 2, 0.5}));
}

}  // namespace
}  // namespace recorder
