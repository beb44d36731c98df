#include "recorder/services/transcription/engine/parakeet_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/task_combinators.h"
#include "platform/core/files/user_defaults.h"
#include "speech/foundation/asr/asr_types.h"
#include "speech/recognition/asr_manager.h"
#include "speech/recognition/asr_models.h"
#include "speech/recognition/testing_models.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

using namespace std::chrono_literals;
using Stage = SpeechModel::Stage;

TEST(ParakeetWordsTest, JoinsTokensIntoWords) {
  using T = auralith::TokenTiming;
  struct Case {
    const char* name;
    std::vector<T> tokens;
    std::vector<TranscriptWord> words;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"punctuation stays with the word before it",
       {{" Hello", 1, 0.0, 0.25, 0.9f}, {",", 2, 0.25, 0.3, 0.5f}, {" world", 3, 0.5, 0.75, 0.4f}},
       {{"Hello,", 0, 300, 150, 0.7f}, {"world", 500, 750, 625, 0.4f}}},
      {"a first token without a blank starts the first word",
       {{"wor", 1, 0.25, 0.4, 1.0f}, {"ld", 2, 0.4, 0.5, 0.5f}},
       {{"world", 250, 500, 375, 0.75f}}},
      {"times before zero become zero", {{" hi", 1, -0.01, 0.1, 1.0f}}, {{"hi", 0, 100, 45, 1.0f}}},
      {"halves round away from zero", {{" a", 1, 0.0005, 0.0015, 1.0f}}, {{"a", 1, 2, 1, 1.0f}}},
      {"a lone blank opens a word the next piece fills",
       {{" ", 1, 0.1, 0.2, 1.0f}, {"x", 2, 0.2, 0.3, 0.5f}},
       {{"x", 100, 300, 200, 0.75f}}},
      {"a word left empty is dropped",
       {{" ", 1, 0.1, 0.2, 1.0f}, {" y", 2, 0.3, 0.4, 1.0f}},
       {{"y", 300, 400, 350, 1.0f}}},
  };
  for (const Case& c : cases) {
    const auto words = ParakeetEngine::words(c.tokens);
    ASSERT_EQ(words.size(), c.words.size()) << c.name;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].text) << c.name;
      EXPECT_EQ(words[i].startMs, c.words[i].startMs) << c.name;
      EXPECT_EQ(words[i].endMs, c.words[i].endMs) << c.name;
      EXPECT_EQ(words[i].timestampMs, c.words[i].timestampMs) << c.name;
      EXPECT_NEAR(words[i].confidence, c.words[i].confidence, 1e-6) << c.name;
    }
  }
}

TEST(ParakeetSlowLoadTest, ExplainsLoadsOverFiveSeconds) {
  const std::string me = "AAAA";
  struct Case {
    std::optional<std::string> stored;
    bool compiledCopy;
    int64_t ms;
    const char* line;
  };
  const Case cases[] = {
      {std::nullopt, false, 5000, "Parakeet ready in 5000 ms"},
      {std::nullopt, false, 5001, "Parakeet ready in 5001 ms \xE2\x80\x94 prepared anew (first load)"},
      {"BBBB", true, 9000, "Parakeet ready in 9000 ms \xE2\x80\x94 prepared anew (new build)"},
      {me, false, 6000,
       "Parakeet ready in 6000 ms \xE2\x80\x94 prepared anew (its prepared copy was removed from the cache folder)"},
      {me, true, 6000, "Parakeet ready in 6000 ms \xE2\x80\x94 prepared anew (its prepared copy was gone)"},
      {me, true, 120, "Parakeet ready in 120 ms"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParakeetEngine::readyLine(c.ms, ParakeetEngine::recompileCause(c.stored, me, c.compiledCopy)), c.line);

  testing_support::TempDir caches("orvanta-caches");
  EXPECT_FALSE(ParakeetEngine::compiledCopyOnDisk(caches.path()));
  const auto bundle = caches.path() / "com.apple.e5rt.e5bundlecache" / "x" / "model.bin";
  std::filesystem::create_directories(bundle.parent_path());
  std::ofstream(bundle).put('x');
  std::filesystem::resize_file(bundle, 100'000'000);
  EXPECT_FALSE(ParakeetEngine::compiledCopyOnDisk(caches.path()));
  std::filesystem::resize_file(bundle, 100'000'001);
  EXPECT_TRUE(ParakeetEngine::compiledCopyOnDisk(caches.path()));

  const std::string& id = ParakeetEngine::executableUUID();
  EXPECT_TRUE(id == "?" || (id.size() > 20 && id[8] == '-' && id.find_first_of("abcdef") == std::string::npos)) << id;
}

// An engine on the generated model set in a scratch cache, with its trace, log, stages and loads
// recorded.
struct EngineHarness {
  testing_support::TempDir dir{"orvanta-engine"};
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  std::filesystem::path cache = dir.path() / "Models" / "parakeet-tdt-0.6b-v3-coreml";
  std::mutex mutex;
  std::vector<std::string> traced, logged;
  std::vector<Stage> stages;
  std::atomic<int> loads{0}, downloads{0};
  std::atomic<bool> failLoad{false};
  std::unique_ptr<ParakeetEngine> engine;

  explicit EngineHarness(bool installed = true) {
    if (installed) auralith::testing::installScriptedModelSet(cache.parent_path());
    ParakeetEngine::Environment env;
    env.trace = [this](std::string_view m) { remember(traced, std::string(m)); };
    env.logError = [this](std::string_view m) { remember(logged, std::string(m)); };
    env.publish = [this](Stage s) {
      std::lock_guard lock(mutex);
      stages.push_back(s);
    };
    env.defaults = [this]() -> platform::UserDefaults& { return defaults; };
    env.cacheDirectory = [this] { return cache; };
    env.download = [this] {
      ++downloads;
      auralith::testing::installScriptedModelSet(cache.parent_path());
    };
    env.compiledCopyOnDisk = [] { return false; };
    env.loadRecogniser = [this](const std::filesystem::path& from) {
      ++loads;
      if (failLoad) throw std::runtime_error("the model set is damaged");
      auto manager = std::make_shared<auralith::AsrManager>();
      manager->initialize(auralith::AsrModels::load(from, std::nullopt, auralith::AsrModelVersion::v3));
      return manager;
    };
    engine = std::make_unique<ParakeetEngine>(env);
  }
  void remember(std::vector<std::string>& list, std::string m) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(m));
  }
  int count(const std::vector<std::string>& list, const std::string& prefix) {
    std::lock_guard lock(mutex);
    return static_cast<int>(
        std::count_if(list.begin(), list.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::vector<Stage::Kind> kinds() {
    std::lock_guard lock(mutex);
    std::vector<Stage::Kind> k;
    for (const Stage& s : stages) k.push_back(s.kind);
    return k;
  }

  // Runs `task` on a main loop of its own and waits for it.
  template <class T>
  T run(platform::Task<T> task) {
    platform::MainLoop loop;
    auto handle = platform::spawn(loop, std::move(task));
    EXPECT_TRUE(loop.runUntil([&] { return handle.isDone(); }, 120s));
    std::optional<T> out;
    auto get = [](platform::TaskHandle<T> h, std::optional<T>& o) -> platform::Task<> {
      auto value = co_await h.value();
      o = std::move(value);
    };
    auto g = platform::spawn(loop, get(handle, out));
    loop.runUntil([&] { return g.isDone(); }, 10s);
    return std::move(*out);
  }
};

platform::Task<int> prewarmBoth(ParakeetEngine& engine) {
  auto a = platform::spawn(co_await platform::currentExecutor(), engine.prewarm());
  auto b = platform::spawn(co_await platform::currentExecutor(), engine.prewarm());
  const bool loadedA = co_await a.value();
  const bool loadedB = co_await b.value();
  co_return loadedA&& loadedB ? 1 : 0;
}

TEST(ParakeetEngineTest, ConcurrentCallersShareOneLoad) {
  EngineHarness h;
  EXPECT_EQ(h.run(prewarmBoth(*h.engine)), 1);
  EXPECT_EQ(h.loads, 1);
  EXPECT_EQ(h.downloads, 0);
  EXPECT_EQ(h.count(h.traced, "Parakeet ready in "), 1);
  EXPECT_EQ(h.kinds(), (std::vector{Stage::Kind::preparing, Stage::Kind::ready}));
  EXPECT_EQ(h.defaults.value(ParakeetEngine::compiledForKey).value(), ParakeetEngine::executableUUID());
  // Loaded engines publish nothing more.
  h.run(prewarmBoth(*h.engine));
  EXPECT_EQ(h.loads, 1);
  EXPECT_EQ(h.kinds().size(), 2u);
}

TEST(ParakeetEngineTest, DownloadsAMissingSetFirst) {
  EngineHarness h(false);
  h.run(prewarmBoth(*h.engine));
  EXPECT_EQ(h.downloads, 1);
  EXPECT_EQ(h.count(h.traced, "Parakeet: downloading"), 1);
  EXPECT_EQ(h.kinds(), (std::vector{Stage::Kind::downloading, Stage::Kind::preparing, Stage::Kind::ready}));
  EXPECT_EQ(h.stages.front(), Stage::downloading(0));
}

platform::Task<int> prewarmOnce(ParakeetEngine& engine) { co_return co_await engine.prewarm() ? 1 : 0; }

using Words = std::vector<TranscriptWord>;

platform::Task<std::vector<Words>> sequentially(ParakeetEngine& engine, std::vector<std::vector<float>> chunks) {
  std::vector<Words> out;
  for (auto& c : chunks) {
    Words words = co_await engine.transcribe(c, 0);
    out.push_back(std::move(words));
  }
  co_return out;
}

platform::Task<std::vector<Words>> concurrently(ParakeetEngine& engine, std::vector<std::vector<float>> chunks) {
  platform::Executor& executor = co_await platform::currentExecutor();
  std::vector<platform::TaskHandle<Words>> handles;
  for (auto& c : chunks) handles.push_back(platform::spawn(executor, engine.transcribe(c, 0)));
  std::vector<Words> all;
  for (auto& h : handles) {
    Words words = co_await h.value();
    all.push_back(std::move(words));
  }
  co_return all;
}

// A chunk's outcome: its word count, or the text of the NoTranscript it threw.
platform::Task<std::string> chunkOutcome(ParakeetEngine& engine) {
  try {
    Words words = co_await engine.transcribe(std::vector<float>(16000, 0.0f), 0);
    co_return std::to_string(words.size()) + " words";
  } catch (const NoTranscript& e) {
    co_return e.what();
  }
}

TEST(ParakeetEngineTest, AFailedLoadIsLoggedAndTriedAgain) {
  EngineHarness h;
  h.failLoad = true;
  EXPECT_EQ(h.run(prewarmOnce(*h.engine)), 0);
  EXPECT_EQ(h.count(h.logged, "Parakeet load failed: the model set is damaged"), 1);
  EXPECT_EQ(h.engine->loadFailure(), "the model set is damaged");
  // The chunk says why it has no words instead of passing for silence.
  EXPECT_EQ(h.run(chunkOutcome(*h.engine)), "the speech model is not installed \u2014 the model set is damaged");
  EXPECT_EQ(h.count(h.logged, "Chunk transcription failed: the model set is damaged"), 1);
  EXPECT_EQ(h.loads, 2);
  ASSERT_FALSE(h.stages.empty());
  EXPECT_EQ(h.stages[1], Stage::failed("the speech model is not installed \u2014 the model set is damaged"));

  h.failLoad = false;
  h.run(prewarmOnce(*h.engine));
  EXPECT_EQ(h.loads, 3);
  EXPECT_EQ(h.kinds(), (std::vector{Stage::Kind::preparing, Stage::Kind::failed, Stage::Kind::preparing,
                                    Stage::Kind::failed, Stage::Kind::preparing, Stage::Kind::ready}));
  EXPECT_EQ(h.count(h.traced, "Parakeet ready in "), 1);
  EXPECT_EQ(h.engine->loadFailure(), std::nullopt);
  EXPECT_EQ(h.run(chunkOutcome(*h.engine)), "0 words");
}

TEST(ParakeetEngineTest, OverlappingChunksGiveTheWordsOfSequentialOnes) {
  EngineHarness h;
  // Two 18 s chunks with different words, long enough to overlap when two callers come at once.
  std::vector<int> a(225, 0), b(225, 0);
  for (int f = 10; f < 200; f += 20) {
    a[f] = 1;
    a[f + 5] = 2;
    a[f + 6] = 3;
    b[f + 3] = 4;
    b[f + 4] = 0;
    b[f + 8] = 1;
  }
  const std::vector<std::vector<float>> chunks = {auralith::testing::scriptedAudio(a),
                                                  auralith::testing::scriptedAudio(b)};
  const auto sequential = h.run(sequentially(*h.engine, chunks));
  ASSERT_FALSE(sequential[0].empty());
  ASSERT_FALSE(sequential[1].empty());
  EXPECT_NE(sequential[0], sequential[1]);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(h.run(concurrently(*h.engine, chunks)), sequential);
}

TEST(ParakeetEngineTest, ShortChunksAreFilledToOneSecond) {
  EngineHarness h;
  const auto words = h.run(sequentially(*h.engine, {{}, std::vector<float>(8000, 0.001f)}));
  EXPECT_TRUE(words[0].empty());
  EXPECT_EQ(h.count(h.traced, "Transcribed 0.0 s chunk @0 ms \xE2\x86\x92 0 words in "), 1);
  EXPECT_EQ(
      h.count(h.traced, "Transcribed 0.5 s chunk @0 ms \xE2\x86\x92 " + std::to_string(words[1].size()) + " words in "),
      1);
}

}  // namespace
}  // namespace recorder
