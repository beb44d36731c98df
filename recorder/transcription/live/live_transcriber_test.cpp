#include "recorder/transcription/live/live_transcriber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>

#include "platform/core/main_loop.h"
#include "platform/core/user_defaults.h"
#include "recorder/transcription/engine/parakeet_engine.h"
#include "speech/recognition/asr_manager.h"
#include "speech/recognition/asr_models.h"
#include "speech/recognition/testing_models.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

using namespace std::chrono_literals;

TEST(QuietestCutTest, CutsInTheQuietestWindowNearTwentySeconds) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  struct Case {
    const char* name;
    std::function<float(size_t)> sample;
    int64_t cut;
  };
  const Case cases[] = {
      {"all quiet: the earliest window wins", [](size_t) { return 0.0f; }, 256'800},
      {"quiet only at 300,000-301,599", [&](size_t i) { return i >= 300'000 && i < 301'600 ? 0.0f : noise(random); }, 300'800},
      {"quiet only at the end", [&](size_t i) { return i >= 318'400 ? 0.0f : noise(random); }, 319'200},
      {"no finite energy", [](size_t) { return std::numeric_limits<float>::infinity(); }, 320'000},
  };
  for (const Case& c : cases) {
    std::vector<float> pending(320'000);
    for (size_t i = 0; i < pending.size(); ++i) pending[i] = c.sample(i);
    EXPECT_EQ(LiveTranscriber::quietestCut(pending), c.cut) << c.name;
  }
}

// The generated model set in a scratch cache, and an engine on it whose trace is recorded.
struct LiveHarness {
  testing_support::TempDir dir{"orvanta-live"};
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  std::mutex mutex;
  std::vector<std::string> traced;
  std::unique_ptr<ParakeetEngine> engine;

  LiveHarness() {
    const auto cache = auralith::testing::installScriptedModelSet(dir.path() / "Models");
    ParakeetEngine::Environment env;
    env.trace = [this](std::string_view m) {
      std::lock_guard lock(mutex);
      traced.emplace_back(m);
    };
    env.publish = [](SpeechModel::Stage) {};
    env.defaults = [this]() -> platform::UserDefaults& { return defaults; };
    env.cacheDirectory = [cache] { return cache; };
    engine = std::make_unique<ParakeetEngine>(env);
  }
  std::vector<std::string> chunkLines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : traced)
      if (l.rfind("Transcribed ", 0) == 0) out.push_back(l.substr(0, l.find(" ms \xE2\x86\x92")));
    return out;
  }
};

// A buffer of 16 kHz mono float samples at `ms` after the start.
platform::SampleBuffer buffer(const std::vector<float>& samples, double ms, int rate = 16000, int channels = 1) {
  auto payload = std::make_shared<platform::AudioPayload>();
  payload->format = {rate, channels, platform::SampleFormat::Float32};
  payload->bytes.resize(samples.size() * sizeof(float));
  std::memcpy(payload->bytes.data(), samples.data(), payload->bytes.size());
  return platform::SampleBuffer::audio(payload, platform::MediaTime::fromSeconds(100.0 + ms / 1000.0));
}

std::vector<TranscriptWord> finish(LiveTranscriber& t) {
  platform::MainLoop loop;
  auto handle = platform::spawn(loop, t.finish());
  EXPECT_TRUE(loop.runUntil([&] { return handle.isDone(); }, 120s));
  std::vector<TranscriptWord> words;
  auto get = [](platform::TaskHandle<std::vector<TranscriptWord>> h, std::vector<TranscriptWord>& out) -> platform::Task<> {
    out = co_await h.value();
  };
  auto g = platform::spawn(loop, get(handle, words));
  loop.runUntil([&] { return g.isDone(); }, 10s);
  return words;
}

TEST(LiveTranscriberTest, WordsCarryStreamTimes) {
  LiveHarness h;
  LiveTranscriber t(*h.engine);
  t.begin(platform::MediaTime::fromSeconds(100.0));
  // "hello" at frames 5-7 of a 2 s stream that begins 1 s after the start.
  std::vector<int> codes(25, 0);
  codes[5] = codes[6] = codes[7] = 1;
  t.append(buffer(auralith::testing::scriptedAudio(codes), 1000));
  const auto words = finish(t);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "hello");
  EXPECT_GE(words[0].startMs, 1000 + 5 * 80 - 80);
  EXPECT_LE(words[0].startMs, 1000 + 7 * 80);
  EXPECT_EQ(t.durationMs(), 1000 + 25 * 80);
  EXPECT_EQ(h.chunkLines(), std::vector<std::string>{"Transcribed 2.0 s chunk @1000"});
}

TEST(LiveTranscriberTest, AStreamWithoutBuffersHasNoWords) {
  LiveHarness h;
  LiveTranscriber t(*h.engine);
  t.begin(platform::MediaTime::fromSeconds(100.0));
  EXPECT_TRUE(finish(t).empty());
  EXPECT_EQ(t.durationMs(), 0);
  EXPECT_TRUE(h.chunkLines().empty());
}

}  // namespace
}  // namespace recorder
