#include "recorder/services/transcription/files/take_aligner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Words = LiveTranscriber::Words;

std::string runAlign(const std::string& base, LiveTranscriber::Aligner aligner) {
  platform::MainLoop loop;
  std::string out;
  auto body = [](std::string b, LiveTranscriber::Aligner a, std::string& o) -> platform::Task<> {
    auto value = co_await TakeAligner::align(b, a);
    o = std::move(value);
  };
  auto h = platform::spawn(loop, body(base, std::move(aligner), out));
  EXPECT_TRUE(loop.runUntil([&] { return h.isDone(); }, 60s));
  return out;
}

// Moves every word by +5 ms and remembers what it was sent.
struct Aligner {
  Words sent;
  size_t samples = 0;
  bool fails = false;
  std::function<void()> during;
  LiveTranscriber::Aligner function() {
    return [this](Words words, std::vector<float> audio) -> platform::Task<std::optional<Words>> {
      sent = words;
      samples = audio.size();
      if (during) during();
      if (fails) co_return std::nullopt;
      for (auto& w : words) {
        w.startMs += 5;
        w.endMs += 5;
        w.timestampMs += 5;
      }
      co_return words;
    };
  }
};

struct TakeFolder {
  testing_support::TempDir dir{"orvanta-realign"};
  TakeFolder() { setenv("FRAMEWELL_TAKES_DIR", dir.path().c_str(), 1); }
  fs::path path(const std::string& name) const { return dir.path() / name; }
  void write(const std::string& name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  void movie(const std::string& name, double seconds) const {
    write(name, WordAligner::wavData(std::vector<float>(static_cast<size_t>(seconds * 16000), 0.1f)));
  }
  json read(const std::string& name) const {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str());
  }
};

const char* kSidecar = R"({"aligned": false, "appliedOffsetMs": 0, "durationMs": 3000, "model": "parakeet-tdt-0.6b-v3",
  "source": "parakeet", "timeBase": "screenFile", "version": 2, "words": [
    {"text": "hello", "startMs": 1000, "endMs": 1400, "timestampMs": 1200, "confidence": 0.5},
    {"note": "an entry without a word"},
    {"text": "world", "startMs": 1500.7, "endMs": 1900}]})";

TEST(TakeAlignerTest, RefusesWhatItCannotAlign) {
  TakeFolder takes;
  Aligner aligner;
  struct Case {
    const char* sidecar;  // nullptr: no file
    bool movie;
    bool alignerFails;
    const char* status;
  };
  const Case cases[] = {
      {nullptr, true, false, "no transcript"},
      {"[]", true, false, "no transcript"},
      {"not json", true, false, "no transcript"},
      {R"({"aligned": true})", true, false, "no transcript"},
      {R"({"words": [1, 2]})", true, false, "no transcript"},
      {R"({"words": [], "aligned": false})", true, false, "no words"},
      {R"({"words": [{"text": "x"}]})", true, false, "no words"},
      {R"({"words": [{"text": "x", "startMs": 1e300, "endMs": 5}, {"text": "y", "startMs": 0, "endMs": -1e300}]})",
       true, false, "no words"},
      {R"({"words": [{"text": "x", "startMs": 0, "endMs": 5}], "aligned": true})", true, false, "already aligned"},
      {kSidecar, false, false, "couldn't read audio"},
      {kSidecar, true, true, "aligner unavailable"},
  };
  for (const Case& c : cases) {
    fs::remove(takes.path("Take_R_transcript.json"));
    fs::remove(takes.path("Take_R.mov"));
    if (c.sidecar) takes.write("Take_R_transcript.json", c.sidecar);
    if (c.movie) takes.movie("Take_R.mov", 3);
    aligner.fails = c.alignerFails;
    EXPECT_EQ(runAlign("Take_R", aligner.function()), c.status) << (c.sidecar ? c.sidecar : "(none)");
    if (c.sidecar) {
      std::ifstream in(takes.path("Take_R_transcript.json"));
      std::stringstream s;
      s << in.rdbuf();
      EXPECT_EQ(s.str(), c.sidecar) << "a refused alignment leaves the file as it was";
    }
  }
}

// A FIFO in the sidecar's place would block the read for ever and keep the take "already aligning";
// a sidecar nested 100,000 deep would overflow the stack.
TEST(TakeAlignerTest, ReadsOnlyRegularBoundedSidecarsAndFreesTheTakeAfterwards) {
  TakeFolder takes;
  takes.movie("Take_F.mov", 3);
  ASSERT_EQ(::mkfifo(takes.path("Take_F_transcript.json").c_str(), 0600), 0);
  Aligner aligner;
  EXPECT_EQ(runAlign("Take_F", aligner.function()), "no transcript");
  EXPECT_EQ(runAlign("Take_F", aligner.function()), "no transcript") << "the take is free again";

  fs::remove(takes.path("Take_F_transcript.json"));
  takes.write("Take_F_transcript.json", R"({"words": [{"text": "x", "startMs": 0, "endMs": 5, "deep": )" +
                                            std::string(100000, '[') + std::string(100000, ']') + "}]}");
  EXPECT_EQ(runAlign("Take_F", aligner.function()), "no transcript");
  EXPECT_TRUE(aligner.sent.empty());
}

// A FIFO in a movie's place, the screen movie's or the camera movie the manifest names, is refused
// at once: the alignment never waits on it, and the next one is not held up.
TEST(TakeAlignerTest, MoviesThatAreNotRegularFilesAreNeverWaitedOn) {
  TakeFolder takes;
  Aligner aligner;
  takes.write("Take_P_transcript.json", kSidecar);
  ASSERT_EQ(::mkfifo(takes.path("Take_P.mov").c_str(), 0600), 0);
  EXPECT_EQ(runAlign("Take_P", aligner.function()), "couldn't read audio");
  EXPECT_EQ(runAlign("Take_P", aligner.function()), "couldn't read audio") << "the take is free again";

  takes.write("Take_W_transcript.json", kSidecar);
  takes.movie("Take_W.mov", 3);
  ASSERT_EQ(::mkfifo(takes.path("Take_W_webcam.mov").c_str(), 0600), 0);
  takes.write("Take_W_sync.json", R"({"webcamFileName": "Take_W_webcam.mov", "webcamOffsetFromScreenMs": 500})");
  EXPECT_EQ(runAlign("Take_W", aligner.function()).rfind("aligned 2 words", 0), 0u);
  EXPECT_EQ(aligner.samples, 48000u) << "the screen movie's audio";
}

TEST(TakeAlignerTest, RewritesTheWordsOnTheScreenTimelineAndKeepsTheRest) {
  TakeFolder takes;
  takes.write("Take_A_transcript.json", kSidecar);
  takes.movie("Take_A.mov", 3);
  Aligner aligner;
  const std::string status = runAlign("Take_A", aligner.function());
  EXPECT_EQ(status.rfind("aligned 2 words in ", 0), 0u) << status;
  EXPECT_EQ(aligner.samples, 48000u);
  ASSERT_EQ(aligner.sent.size(), 2u);
  EXPECT_EQ(aligner.sent[1].startMs, 1500) << "fractions are cut off";
  EXPECT_EQ(aligner.sent[1].timestampMs, 1700);

  const json j = takes.read("Take_A_transcript.json");
  EXPECT_EQ(j["aligned"], true);
  EXPECT_EQ(j["durationMs"], 3000);
  EXPECT_EQ(j["source"], "parakeet");
  ASSERT_EQ(j["words"].size(), 3u);
  EXPECT_EQ(j["words"][0],
            json({{"text", "hello"}, {"startMs", 1005}, {"endMs", 1405}, {"timestampMs", 1205}, {"confidence", 0.5}}));
  EXPECT_EQ(j["words"][1], json({{"note", "an entry without a word"}})) << "entries that are not words stay";
  EXPECT_EQ(j["words"][2]["startMs"], 1505);
  EXPECT_EQ(j["words"][2]["confidence"], 0);
  EXPECT_EQ(runAlign("Take_A", aligner.function()), "already aligned");
}

TEST(TakeAlignerTest, UsesTheCameraAudioShiftedByItsOffset) {
  TakeFolder takes;
  takes.write("Take_W_transcript.json", kSidecar);
  takes.movie("Take_W.mov", 3);
  takes.movie("Take_W_webcam.mov", 2);
  takes.write("Take_W_sync.json", R"({"screenFileName": "Take_W.mov", "webcamFileName": "Take_W_webcam.mov",
    "webcamOffsetFromScreenMs": 250})");
  Aligner aligner;
  EXPECT_EQ(runAlign("Take_W", aligner.function()).rfind("aligned 2 words", 0), 0u);
  EXPECT_EQ(aligner.samples, 32000u);
  EXPECT_EQ(aligner.sent[0].startMs, 750);
  EXPECT_EQ(aligner.sent[0].endMs, 1150);
  EXPECT_EQ(takes.read("Take_W_transcript.json")["words"][0]["startMs"], 1005);

  // A camera movie without audio: the screen movie's audio, no offset.
  takes.write("Take_V_transcript.json", kSidecar);
  takes.movie("Take_V.mov", 3);
  takes.write("Take_V_webcam.mov", "not a movie");
  takes.write("Take_V_sync.json", R"({"webcamFileName": "Take_V_webcam.mov", "webcamOffsetFromScreenMs": 250})");
  EXPECT_EQ(runAlign("Take_V", aligner.function()).rfind("aligned 2 words", 0), 0u);
  EXPECT_EQ(aligner.samples, 48000u);
  EXPECT_EQ(aligner.sent[0].startMs, 1000);
}

// A manifest's file names stay inside the take's folder: an absolute path or one that climbs out
// is refused, and the transcript is left alone.
TEST(TakeAlignerTest, ManifestNamesOutsideTheFolderAreRefused) {
  TakeFolder takes;
  testing_support::TempDir elsewhere{"orvanta-realign-outside"};
  const fs::path outside = elsewhere.path() / "other.mov";
  std::ofstream(outside, std::ios::binary) << WordAligner::wavData(std::vector<float>(48000, 0.1f));
  takes.movie("Take_O.mov", 3);
  const std::string climbing = "../" + elsewhere.path().filename().string() + "/other.mov";
  for (const std::string& manifest :
       {json{{"screenFileName", outside.string()}}.dump(), json{{"screenFileName", climbing}}.dump(),
        json{{"screenFileName", ".."}}.dump(),
        json{{"screenFileName", "Take_O.mov"}, {"webcamFileName", outside.string()}}.dump()}) {
    takes.write("Take_O_transcript.json", kSidecar);
    takes.write("Take_O_sync.json", manifest);
    Aligner aligner;
    EXPECT_EQ(runAlign("Take_O", aligner.function()),
              "refused: the sync manifest names a file outside the take's folder")
        << manifest;
    EXPECT_TRUE(aligner.sent.empty()) << manifest;
    std::ifstream in(takes.path("Take_O_transcript.json"));
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), kSidecar) << manifest;
  }
  for (const char* name : {"Take_O.mov", "a..b.mov", ".hidden.mov"})
    EXPECT_TRUE(TakeAligner::isPlainFileName(name)) << name;
  for (const char* name : {"", ".", "..", "/tmp/x.mov", "../x.mov", "a/b.mov"})
    EXPECT_FALSE(TakeAligner::isPlainFileName(name)) << name;
}

TEST(TakeAlignerTest, ATakeTrashedMeanwhileIsNotWrittenAgain) {
  TakeFolder takes;
  takes.write("Take_T_transcript.json", kSidecar);
  takes.movie("Take_T.mov", 3);
  Aligner aligner;
  aligner.during = [&] { fs::remove(takes.path("Take_T_transcript.json")); };
  EXPECT_EQ(runAlign("Take_T", aligner.function()), "take was trashed");
  EXPECT_FALSE(fs::exists(takes.path("Take_T_transcript.json")));
}

TEST(TakeAlignerTest, OneTakeIsAlignedOnceAtATime) {
  TakeFolder takes;
  takes.write("Take_C_transcript.json", kSidecar);
  takes.movie("Take_C.mov", 3);
  // The first alignment waits for the test's word.
  auto gate = std::make_shared<platform::detail::SharedState<bool>>();
  bool entered = false;
  LiveTranscriber::Aligner held = [&](Words words, std::vector<float>) -> platform::Task<std::optional<Words>> {
    entered = true;
    co_await platform::TaskHandle<bool>(gate).value();
    co_return words;
  };
  platform::MainLoop loop;
  std::string first, second;
  auto body = [](LiveTranscriber::Aligner a, std::string& o) -> platform::Task<> {
    auto value = co_await TakeAligner::align("Take_C", a);
    o = std::move(value);
  };
  auto h1 = platform::spawn(loop, body(held, first));
  ASSERT_TRUE(loop.runUntil([&] { return entered; }, 60s));
  auto h2 = platform::spawn(loop, body(held, second));
  ASSERT_TRUE(loop.runUntil([&] { return h2.isDone(); }, 60s));
  EXPECT_EQ(second, "already aligning");
  gate->fulfil(true);
  ASSERT_TRUE(loop.runUntil([&] { return h1.isDone(); }, 60s));
  EXPECT_EQ(first.rfind("aligned 2 words in ", 0), 0u) << first;
  EXPECT_EQ(runAlign("Take_C", held), "already aligned");
}

}  // namespace
}  // namespace recorder
