#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/task_combinators.h"
#include "platform/ml/model.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/aligner_server.h"
#include "recorder/services/transcription/alignment/native_aligner.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "tests/support/alone.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Words = WordAligner::Words;

using testing_support::sourceDir;
fs::path fakeAligner() { return sourceDir() / "tests/support/fake_aligner"; }
fs::path alignerModel(const char* which) {
  return testing_support::binaryDir() / "testdata/onnx/aligner" / which / "MMSFA-pal8.mlmodelc";
}

// Runs a task to its end on a main loop of its own.
template <class T>
T run(platform::Task<T> task, std::chrono::seconds limit = 120s) {
  platform::MainLoop loop;
  std::optional<T> out;
  auto body = [](platform::Task<T> t, std::optional<T>& o) -> platform::Task<> {
    T value = co_await std::move(t);
    o = std::move(value);
  };
  auto h = platform::spawn(loop, body(std::move(task), out));
  EXPECT_TRUE(loop.runUntil([&] { return h.isDone(); }, limit));
  return std::move(*out);
}

platform::Task<int> ended(platform::Task<> task) {
  co_await std::move(task);
  co_return 0;
}

const Words kWords = {{"hello", 100, 400, 250, 0.9f}, {"world", 500, 900, 700, 0.8f}};
Words movedBy7(const Words& words) {
  Words out;
  for (auto w : words)
    out.push_back({w.text, w.startMs + 7, w.endMs + 7, (w.startMs + w.endMs + 14) / 2, w.confidence});
  return out;
}

// A scratch home with the stand-in `uv` in ~/.local/bin, the stand-in aligner project named by
// REELHOUSE_ALIGNER_DIR, and a log of the aligner's starts.
struct FakeAlignerHome {
  testing_support::TempDir home{"orvanta-align"};
  fs::path log = home.path() / "starts.log";
  explicit FakeAlignerHome(const char* flags = "") {
    fs::create_directories(home.path() / ".local/bin");
    fs::create_directories(home.path() / "Library/Logs");
    fs::create_directories(home.path() / "tmp");
    setenv("TMPDIR", (home.path() / "tmp").c_str(), 1);
    fs::copy_file(fakeAligner() / "uv", home.path() / ".local/bin/uv");
    setenv("HOME", home.path().c_str(), 1);
    setenv("REELHOUSE_ALIGNER_DIR", (fakeAligner() / "aligner").c_str(), 1);
    setenv("FAKE_ALIGNER_LOG", log.c_str(), 1);
    setenv("FAKE_ALIGNER", flags, 1);
  }
  int starts(const std::string& kind) {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == kind;
    return n;
  }
  std::string traceLog() {
    TraceFile::flush();
    std::ifstream in(home.path() / "Library/Logs/OrvantaRecorder.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `uv` in ~/.local/bin comes first; one that only the search path knows is found there too.
TEST(WordAlignerTest, FindsUvInTheHomeFolderThenOnThePath) {
  testing_support::TempDir home{"orvanta-uv"};
  const fs::path bin = home.path() / "elsewhere";
  fs::create_directories(bin);
  fs::copy_file(fakeAligner() / "uv", bin / "uv");
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  if (!fs::exists("/usr/local/bin/uv") && !fs::exists("/opt/homebrew/bin/uv")) {
    EXPECT_EQ(WordAligner::uvPath(), bin / "uv");
  }
  fs::create_directories(home.path() / ".local/bin");
  fs::copy_file(fakeAligner() / "uv", home.path() / ".local/bin/uv");
  EXPECT_EQ(WordAligner::uvPath(), home.path() / ".local/bin/uv");
  setenv("PATH", savedPath.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST(WordAlignerTest, WritesSixteenBitWavs) {
  const std::string wav = WordAligner::wavData({1.0f, 1.5f, -1.0f, -2.0f, 0.5f, 0.0f});
  ASSERT_EQ(wav.size(), 44u + 12);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(wav[at + i]);
    return v;
  };
  EXPECT_EQ(u32(4), 36u + 12);
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u32(40), 12u);
  const int16_t expected[] = {32767, 32767, -32767, -32767, 16383, 0};
  for (size_t i = 0; i < 6; ++i) {
    const auto v =
        static_cast<int16_t>(static_cast<uint8_t>(wav[44 + 2 * i]) | static_cast<uint8_t>(wav[45 + 2 * i]) << 8);
    EXPECT_EQ(v, expected[i]) << i;
  }
}

TEST(WordAlignerTest, MergesExternalTimes) {
  auto times = WordAligner::externalTimes(nlohmann::json::parse(
      R"([{"startMs": 150.9}, {"startMs": 990, "endMs": 950}, {"endMs": "x"}, {"startMs": 1e300, "endMs": -1e300}])"));
  ASSERT_TRUE(times);
  ASSERT_EQ(times->size(), 4u);
  EXPECT_FALSE(times->back().startMs) << "a time out of range is absent";
  EXPECT_FALSE(times->back().endMs);
  times->pop_back();
  const Words words = {{"a", 100, 200, 150, 0.5f}, {"b", 300, 400, 350, 0.5f}, {"c", 500, 600, 550, 0.25f}};
  const Words merged = WordAligner::merge(words, *times);
  const Words expected = {{"a", 150, 200, 175, 0.5f}, {"b", 990, 990, 990, 0.5f}, {"c", 500, 600, 550, 0.25f}};
  EXPECT_EQ(merged, expected);
  EXPECT_FALSE(WordAligner::externalTimes(nlohmann::json::object()));
  EXPECT_FALSE(WordAligner::externalTimes(nlohmann::json::parse("[1]")));

  WordAligner::recordBackend("python-server");
  WordAligner::recordBackend("native");
  WordAligner::recordBackend("python");
  WordAligner::recordBackend("native");
  EXPECT_EQ(WordAligner::backends(), "native,python,python-server");
}

TEST(WordAlignerTest, OneShotRunsTheAlignerScript) {
  FakeAlignerHome home;
  const std::vector<float> audio(16000, 0.1f);
  EXPECT_EQ(run(WordAligner::alignOneShot(kWords, audio)), movedBy7(kWords));

  // A script that ends gets a generous limit (two Python starts take seconds on a busy machine);
  // only the one that never ends is stopped after 2 s.
  struct Case {
    const char* flags;
    double limitSeconds;
    const char* traced;
  };
  const Case failures[] = {{"fail", 100, "Aligner exited with 3"},
                           {"short", 100, "Aligner returned a different word count"},
                           {"hang", 2, "Aligner took over 2 s and was stopped"}};
  for (const Case& c : failures) {
    setenv("FAKE_ALIGNER", c.flags, 1);
    EXPECT_FALSE(run(WordAligner::alignOneShot(kWords, audio, c.limitSeconds))) << c.flags;
    EXPECT_EQ(occurrences(home.traceLog(), c.traced), 1) << c.flags;
  }
  setenv("REELHOUSE_ALIGNER_DIR", home.home.path().c_str(), 1);  // a folder without align.py
  EXPECT_FALSE(run(WordAligner::alignOneShot(kWords, audio)));
  EXPECT_EQ(occurrences(home.traceLog(), "Alignment unavailable: uv or tools/aligner not found"), 1);
  // Every work folder is gone.
  EXPECT_TRUE(fs::is_empty(home.home.path() / "tmp"));
}

// --- Backend choice by environment (each test in a process of its own: the backends are shared).

TEST(WordAlignerChoiceTest, PythonSkipsThePresentNativeModel) {
  if (!testing_support::aloneInProcess()) return;
  FakeAlignerHome home;
  setenv("REELHOUSE_ALIGNER", "python", 1);
  setenv("REELHOUSE_ALIGNER_MODEL", alignerModel("good").c_str(), 1);
  run(ended(WordAligner::prewarm()));
  EXPECT_EQ(run(WordAligner::align(kWords, std::vector<float>(16000, 0.0f))), movedBy7(kWords));
  EXPECT_FALSE(NativeAligner::shared().loadStats());
  EXPECT_EQ(WordAligner::backends(), "python-server");
  EXPECT_EQ(home.starts("serve"), 1);
}

TEST(WordAlignerChoiceTest, NativeWithoutAModelStillTriesTheExternalAligner) {
  if (!testing_support::aloneInProcess()) return;
  FakeAlignerHome home;
  setenv("REELHOUSE_ALIGNER", "native", 1);
  setenv("REELHOUSE_ALIGNER_MODEL", (home.home.path() / "none.mlmodelc").c_str(), 1);
  EXPECT_EQ(run(WordAligner::align(kWords, std::vector<float>(16000, 0.0f))), movedBy7(kWords));
  EXPECT_EQ(WordAligner::backends(), "python-server");
}

TEST(WordAlignerChoiceTest, NativeWithAFailingModelStopsThere) {
  if (!testing_support::aloneInProcess()) return;
  FakeAlignerHome home;
  setenv("REELHOUSE_ALIGNER", "native", 1);
  setenv("REELHOUSE_ALIGNER_MODEL", alignerModel("bad").c_str(), 1);
  const std::vector<float> audio(16000, 0.0f);
  EXPECT_FALSE(run(WordAligner::align(kWords, audio)));
  EXPECT_FALSE(run(WordAligner::align(kWords, audio)));
  EXPECT_EQ(home.starts("serve") + home.starts("once"), 0);
  EXPECT_EQ(occurrences(home.traceLog(), "Native aligner load failed: unexpected model output"), 1);
  EXPECT_EQ(WordAligner::backends(), "");
}

TEST(WordAlignerChoiceTest, ThePresentNativeModelComesFirst) {
  if (!testing_support::aloneInProcess()) return;
  FakeAlignerHome home;
  unsetenv("REELHOUSE_ALIGNER");
  setenv("REELHOUSE_ALIGNER_MODEL", alignerModel("good").c_str(), 1);
  run(ended(WordAligner::prewarm()));
  const auto stats = NativeAligner::shared().loadStats();
  ASSERT_TRUE(stats);
  EXPECT_LE(stats->loadMs, stats->readyMs);
  const auto aligned = run(WordAligner::align(kWords, std::vector<float>(32000, 0.0f)));
  ASSERT_TRUE(aligned);
  ASSERT_EQ(aligned->size(), kWords.size());
  EXPECT_LE((*aligned)[0].endMs, (*aligned)[1].startMs);
  EXPECT_EQ(WordAligner::backends(), "native");
  EXPECT_EQ(home.starts("serve"), 0);
  EXPECT_EQ(occurrences(home.traceLog(), "Native aligner ready (MMSFA-pal8.mlmodelc) in "), 1);
}

// --- The native aligner's model arithmetic.

TEST(NativeAlignerModelTest, CountsFrames) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},   {320, 1},    {399, 1},      {400, 1},
                                               {720, 2}, {16000, 49}, {960000, 2999}};
  for (auto [samples, frames] : cases) EXPECT_EQ(NativeAligner::framesFor(samples), frames) << samples;
}

TEST(NativeAlignerModelTest, LongInputsArePredictedInOverlappingWindows) {
  const auto model = platform::Model::load(alignerModel("good") / "model.onnx");
  // The stand-in network scores class 0 with the frame's index inside its window / 1000.
  auto localIndex = [](const NativeAligner::Emissions& e, int64_t t) {
    return std::lround((e.logProbs[t * 28] - e.logProbs[t * 28 + 1]) * 1000);
  };
  const auto whole = NativeAligner::emissions(*model, std::vector<float>(960'000, 0.01f));
  ASSERT_EQ(whole.frames, 2999);
  for (int64_t t : {0, 2749, 2750, 2998}) EXPECT_EQ(localIndex(whole, t), t);

  const auto e = NativeAligner::emissions(*model, std::vector<float>(75 * 16000, 0.01f));
  ASSERT_EQ(e.frames, NativeAligner::framesFor(75 * 16000));
  for (int64_t t : {0, 1, 2749}) EXPECT_EQ(localIndex(e, t), t) << t;
  for (int64_t t : {int64_t{2750}, int64_t{3000}, int64_t{e.frames} - 1}) EXPECT_EQ(localIndex(e, t), t - 2500) << t;
  // Every frame is a log-softmax.
  for (int64_t t = 0; t < e.frames; t += 500) {
    double sum = 0;
    for (int c = 0; c < 28; ++c) sum += std::exp(e.logProbs[t * 28 + c]);
    EXPECT_NEAR(sum, 1.0, 1e-4);
  }
}

// --- The aligner server's protocol, on a server of the test's own.

struct ServerHarness {
  FakeAlignerHome home;
  std::mutex mutex;
  std::vector<std::string> traced;
  std::unique_ptr<AlignerServer> server;
  explicit ServerHarness(const char* flags, double readySeconds = 60, double replySeconds = 60) : home(flags) {
    AlignerServer::Environment env;
    env.trace = [this](std::string_view m) {
      std::lock_guard lock(mutex);
      traced.emplace_back(m);
    };
    env.readySeconds = readySeconds;
    env.replySeconds = [replySeconds](size_t) { return replySeconds; };
    server = std::make_unique<AlignerServer>(env);
  }
  int count(const std::string& prefix) {
    std::lock_guard lock(mutex);
    return static_cast<int>(
        std::count_if(traced.begin(), traced.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::vector<std::optional<Words>> alignAtOnce(int n) {
    auto all = [](AlignerServer& s, int n) -> platform::Task<std::vector<std::optional<Words>>> {
      platform::Executor& executor = co_await platform::currentExecutor();
      std::vector<platform::TaskHandle<std::optional<Words>>> handles;
      for (int i = 0; i < n; ++i)
        handles.push_back(platform::spawn(executor, s.align(kWords, std::vector<float>(1600, 0.0f))));
      std::vector<std::optional<Words>> values;
      for (auto& h : handles) {
        std::optional<Words> value = co_await h.value();
        values.push_back(std::move(value));
      }
      co_return values;
    };
    return run(all(*server, n));
  }
};

TEST(AlignerServerTest, ReadsASplitReadyLineAfterOtherOutput) {
  ServerHarness h("junk,split-ready");
  EXPECT_EQ(h.alignAtOnce(1)[0], movedBy7(kWords));
  EXPECT_EQ(h.count("Aligner ready (fake-mms on cpu) in "), 1);
  EXPECT_EQ(h.alignAtOnce(1)[0], movedBy7(kWords));
  EXPECT_EQ(h.home.starts("serve"), 1);
}

TEST(AlignerServerTest, TwoRepliesInOneReadWakeTwoRequests) {
  ServerHarness h("pair");
  for (const auto& r : h.alignAtOnce(2)) EXPECT_EQ(r, movedBy7(kWords));
}

TEST(AlignerServerTest, AChildThatExitsFailsEveryPendingRequestAndIsStartedAgain) {
  ServerHarness h("exit-after-3");
  for (const auto& r : h.alignAtOnce(3)) EXPECT_FALSE(r);
  EXPECT_EQ(h.count("Aligner server exited"), 1);
  setenv("FAKE_ALIGNER", "", 1);
  EXPECT_EQ(h.alignAtOnce(1)[0], movedBy7(kWords));
  EXPECT_EQ(h.home.starts("serve"), 2);
}

TEST(AlignerServerTest, ARequestWaitsForTheReadyLineOnlySoLong) {
  ServerHarness h("ready-late", 0.3);
  EXPECT_FALSE(h.alignAtOnce(1)[0]);
  platform::MainLoop loop;
  EXPECT_TRUE(loop.runUntil([&] { return h.count("Aligner ready") == 1; }, 60s));
  EXPECT_EQ(h.alignAtOnce(1)[0], movedBy7(kWords));
  EXPECT_EQ(h.home.starts("serve"), 1);
}

TEST(AlignerServerTest, AChildThatDoesNotAnswerInTimeIsStopped) {
  ServerHarness h("hang", 60, 1.0);
  EXPECT_FALSE(h.alignAtOnce(1)[0]);
  platform::MainLoop loop;
  EXPECT_TRUE(loop.runUntil([&] { return h.count("Aligner server exited") == 1; }, 60s));
  setenv("FAKE_ALIGNER", "", 1);
  EXPECT_EQ(h.alignAtOnce(1)[0], movedBy7(kWords));
  EXPECT_EQ(h.home.starts("serve"), 2);
}

TEST(AlignerServerTest, AShortReplyOrNoRunnerGivesNothing) {
  {
    ServerHarness h("short");
    EXPECT_FALSE(h.alignAtOnce(1)[0]);
  }
  ServerHarness h("");
  setenv("REELHOUSE_ALIGNER_DIR", h.home.home.path().c_str(), 1);  // no align.py there
  EXPECT_FALSE(h.alignAtOnce(1)[0]);
  EXPECT_EQ(h.home.starts("serve"), 0);
  std::lock_guard lock(h.mutex);
  EXPECT_TRUE(h.traced.empty());
}

}  // namespace
}  // namespace recorder
