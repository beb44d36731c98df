#include "recorder/services/transcription/live/live_transcriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <algorithm>
#include <functional>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"
#include "platform/core/error.h"
#include "speech/foundation/models/model_registry.h"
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
      {"quiet only at 300,000-301,599", [&](size_t i) { return i >= 300'000 && i < 301'600 ? 0.0f : noise(random); },
       300'800},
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

  // `installed` false: no model set and a download that finds no network.
  explicit LiveHarness(bool installed = true) {
    const auto cache = installed ? auralith::testing::installScriptedModelSet(dir.path() / "Models")
                                 : dir.path() / "Models" / "parakeet-tdt-0.6b-v3-coreml";
    ParakeetEngine::Environment env;
    if (!installed)
      env.download = [] {
        throw platform::Error(platform::HttpClientCode::couldNotResolveHost, "Could not resolve host: hub.invalid");
      };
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

// The words of the stream; `noTranscript` (when given) gets the text of a NoTranscript instead.
std::vector<TranscriptWord> finish(LiveTranscriber& t, std::optional<std::string>* noTranscript = nullptr) {
  platform::MainLoop loop;
  auto handle = platform::spawn(loop, t.finish());
  EXPECT_TRUE(loop.runUntil([&] { return handle.isDone(); }, 120s));
  std::vector<TranscriptWord> words;
  std::optional<std::string> why;
  auto get = [](platform::TaskHandle<std::vector<TranscriptWord>> h, std::vector<TranscriptWord>& out,
                std::optional<std::string>& missing) -> platform::Task<> {
    try {
      auto value = co_await h.value();
      out = std::move(value);
    } catch (const NoTranscript& e) {
      missing = e.what();
    }
  };
  auto g = platform::spawn(loop, get(handle, words, why));
  loop.runUntil([&] { return g.isDone(); }, 10s);
  if (noTranscript) *noTranscript = why;
  else EXPECT_FALSE(why) << *why;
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

// No transcript rather than an empty one: a microphone that never delivered, and a speech model
// that could not be loaded (before, both gave an empty word list).
TEST(LiveTranscriberTest, NoAudioOrNoModelGivesNoTranscript) {
  {
    LiveHarness h;
    LiveTranscriber t(*h.engine);
    t.begin(platform::MediaTime::fromSeconds(100.0));
    std::optional<std::string> why;
    EXPECT_TRUE(finish(t, &why).empty());
    EXPECT_EQ(why, "no audio reached the transcriber");
    EXPECT_TRUE(h.chunkLines().empty());
  }
  LiveHarness h(false);
  LiveTranscriber t(*h.engine);
  t.begin(platform::MediaTime::fromSeconds(100.0));
  t.append(buffer(std::vector<float>(32000, 0.0f), 0));
  std::optional<std::string> why;
  finish(t, &why);
  EXPECT_EQ(why, "the speech model is not installed \u2014 no network: the model hub " +
                     auralith::ModelRegistry::baseURL() +
                     " could not be reached (Could not resolve host: hub.invalid)");
  // A silent take with a model is still a transcript without words.
  LiveHarness installed;
  LiveTranscriber silent(*installed.engine);
  silent.begin(platform::MediaTime::fromSeconds(100.0));
  silent.append(buffer(std::vector<float>(32000, 0.0f), 0));
  EXPECT_TRUE(finish(silent).empty());
}

// Runs a task to its end on a main loop of its own.
template <class T>
T run(platform::Task<T> task) {
  platform::MainLoop loop;
  std::optional<T> out;
  auto body = [](platform::Task<T> t, std::optional<T>& o) -> platform::Task<> {
    auto value = co_await std::move(t);
    o = std::move(value);
  };
  auto h = platform::spawn(loop, body(std::move(task), out));
  EXPECT_TRUE(loop.runUntil([&] { return h.isDone(); }, 120s));
  return std::move(*out);
}

// An aligner that records what it is asked and moves every word by +7 ms, or fails the calls
// the test names.
// Shared with the aligner it hands out: an alignment still queued when its test ends finds it alive.
struct RecordingAligner : std::enable_shared_from_this<RecordingAligner> {
  std::mutex mutex;
  std::vector<std::pair<LiveTranscriber::Words, std::vector<float>>> calls;
  std::function<bool(size_t call, size_t samples)> fails = [](size_t, size_t) { return false; };

  LiveTranscriber::Aligner function() {
    return [self = shared_from_this()](
               LiveTranscriber::Words words,
               std::vector<float> samples) -> platform::Task<std::optional<LiveTranscriber::Words>> {
      size_t call;
      {
        std::lock_guard lock(self->mutex);
        call = self->calls.size();
        self->calls.emplace_back(words, samples);
      }
      if (self->fails(call, samples.size())) co_return std::nullopt;
      for (auto& w : words) {
        w.startMs += 7;
        w.endMs += 7;
        w.timestampMs += 7;
      }
      co_return words;
    };
  }
};

TEST(LiveTranscriberTest, CutsAChunkOnceTwentySecondsArePending) {
  struct Case {
    size_t samples;
    std::vector<std::string> chunks;
  };
  // Silence everywhere: the earliest quiet window wins, so the cut is at 256,800 (16.05 s).
  const Case cases[] = {{320'000, {"Transcribed 16.1 s chunk @0", "Transcribed 4.0 s chunk @16050"}},
                        {319'999, {"Transcribed 20.0 s chunk @0"}}};
  for (const Case& c : cases) {
    LiveHarness h;
    LiveTranscriber t(*h.engine);
    t.begin(platform::MediaTime::fromSeconds(100.0));
    t.append(buffer(std::vector<float>(c.samples, 0.0f), 0));
    finish(t);
    EXPECT_EQ(h.chunkLines(), c.chunks) << c.samples;
  }
}

TEST(LiveTranscriberTest, FillsGapsOverOneHundredMilliseconds) {
  const std::pair<int64_t, int64_t> cases[] = {{1600, 2000}, {1601, 2100}};  // late by samples → duration ms
  for (auto [late, durationMs] : cases) {
    LiveHarness h;
    LiveTranscriber t(*h.engine);
    t.begin(platform::MediaTime::fromSeconds(100.0));
    t.append(buffer(std::vector<float>(16000, 0.0f), 0));
    t.append(buffer(std::vector<float>(16000, 0.0f), 1000.0 + static_cast<double>(late) / 16.0));
    finish(t);
    EXPECT_EQ(t.durationMs(), durationMs) << late;
  }
}

TEST(LiveTranscriberTest, GainIsClampedToFullScale) {
  LiveHarness h;
  auto aligner = std::make_shared<RecordingAligner>();
  LiveTranscriber t(*h.engine, aligner->function());
  t.setGain(2.0f);
  t.begin(platform::MediaTime::fromSeconds(100.0));
  std::vector<int> codes(25, 0);
  codes[5] = codes[6] = 1;  // "hello" at level 0.001, heard as 0.002 ("wor")
  std::vector<float> audio = auralith::testing::scriptedAudio(codes);
  audio[20'000] = 0.6f;
  audio[20'001] = -0.7f;
  t.append(buffer(audio, 0));
  const auto words = finish(t);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "wor");
  const auto aligned = run(t.alignedWords());
  ASSERT_EQ(aligner->calls.size(), 1u);
  const std::vector<float>& heard = aligner->calls[0].second;
  ASSERT_EQ(heard.size(), audio.size());
  EXPECT_EQ(heard[20'000], 1.0f);
  EXPECT_EQ(heard[20'001], -1.0f);
  EXPECT_FLOAT_EQ(heard[5 * 1280 + 100], 0.002f);
  ASSERT_EQ(aligned.size(), 1u);
  EXPECT_EQ(aligned[0].startMs, words[0].startMs + 7);
}

// 45 s of speech in three chunks: "hello" near 5 s, 25 s and 40 s.
std::vector<float> threeChunks() {
  std::vector<int> codes(45 * 1000 / 80, 0);
  for (int second : {5, 25, 40}) codes[second * 1000 / 80] = codes[second * 1000 / 80 + 1] = 1;
  return auralith::testing::scriptedAudio(codes);
}

TEST(LiveTranscriberTest, ChunksAreAlignedWithContextAsTheirSuccessorsLand) {
  LiveHarness h;
  auto aligner = std::make_shared<RecordingAligner>();
  LiveTranscriber t(*h.engine, aligner->function());
  t.begin(platform::MediaTime::fromSeconds(100.0));
  const auto audio = threeChunks();
  for (size_t at = 0; at < audio.size(); at += 16000)
    t.append(buffer(std::vector<float>(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 16000)),
                    static_cast<double>(at) / 16.0));
  const auto words = finish(t);
  ASSERT_EQ(words.size(), 3u);
  const auto aligned = run(t.alignedWords());
  // One alignment per chunk, the first two with 1.5 s of the next chunk after them, the last
  // two with 1.5 s of the chunk before.
  ASSERT_EQ(aligner->calls.size(), 3u);
  std::vector<size_t> sizes;
  for (auto& c : aligner->calls) sizes.push_back(c.second.size());
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], audio.size() + 4 * 24'000);
  ASSERT_EQ(aligned.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(aligned[i].text, words[i].text);
    EXPECT_EQ(aligned[i].startMs, words[i].startMs + 7) << i;
  }
  // A second request gives the same list.
  EXPECT_EQ(run(t.alignedWords()), aligned);
}

TEST(LiveTranscriberTest, OneFailedChunkAlignmentFallsBackToTheWholeStream) {
  LiveHarness h;
  auto aligner = std::make_shared<RecordingAligner>();
  const auto audio = threeChunks();
  // Chunk alignments (shorter than the stream) after the first succeed; the first fails.
  aligner->fails = [](size_t call, size_t) { return call == 0; };
  LiveTranscriber t(*h.engine, aligner->function());
  t.begin(platform::MediaTime::fromSeconds(100.0));
  t.append(buffer(audio, 0));
  const auto words = finish(t);
  ASSERT_EQ(words.size(), 3u);
  const auto aligned = run(t.alignedWords());
  std::lock_guard lock(aligner->mutex);
  ASSERT_GE(aligner->calls.size(), 2u);
  // The other chunks' alignments may still be under way when the fallback is asked for.
  const auto whole = std::find_if(aligner->calls.begin(), aligner->calls.end(),
                                  [&](const auto& call) { return call.second.size() == audio.size(); });
  ASSERT_NE(whole, aligner->calls.end()) << "the fallback aligns the whole stream";
  EXPECT_EQ(whole->first.size(), 3u);
  float worst = 0;
  for (size_t i = 0; i < audio.size(); ++i) worst = std::max(worst, std::abs(whole->second[i] - audio[i]));
  EXPECT_LE(worst, 1.0f / 32767) << "the fallback hears the stream as it was";
  ASSERT_EQ(aligned.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(aligned[i].startMs, words[i].startMs + 7) << i;
  // The stored chunks gave up their audio: a second request has nothing to fall back on.
  EXPECT_TRUE(run(t.alignedWords()).empty());
}

// However long the stream, the chunks hold only the audio that alignment with context still
// reads (the last two chunks once the rest have landed); a stream whose speech model cannot be
// loaded can never use its audio and keeps none.
TEST(LiveTranscriberTest, ChunksHoldBoundedAudio) {
  struct Case {
    const char* name;
    bool installed;
    int64_t most;
  } cases[] = {{"with a model", true, 2 * LiveTranscriber::chunkSamples}, {"without a model", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHarness h(c.installed);
    LiveTranscriber t(*h.engine);
    t.begin(platform::MediaTime::fromSeconds(100.0));
    for (int second = 0; second < 150; second += 10) t.append(buffer(std::vector<float>(160'000, 0.0f), second * 1000));
    std::optional<std::string> why;
    finish(t, &why);
    EXPECT_EQ(why.has_value(), !c.installed);
    EXPECT_LE(t.chunkSamplesHeld(), c.most);
  }
}

TEST(LiveTranscriberTest, FollowsAMicrophoneThatChangesItsFormat) {
  LiveHarness h;
  LiveTranscriber t(*h.engine);
  t.begin(platform::MediaTime::fromSeconds(100.0));
  // 1 s at 16 kHz mono, then 1 s at 48 kHz stereo (another device): both count.
  t.append(buffer(std::vector<float>(16000, 0.0f), 0));
  t.append(buffer(std::vector<float>(96000, 0.0f), 1000, 48000, 2));
  finish(t);
  EXPECT_NEAR(static_cast<double>(t.durationMs()), 2000.0, 20.0);
}

}  // namespace
}  // namespace recorder
