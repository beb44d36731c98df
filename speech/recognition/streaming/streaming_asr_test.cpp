#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>

#include "speech/foundation/testing/log_capture.h"
#include "speech/recognition/streaming/streaming_asr_session.h"
#include "speech/recognition/testing_models.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

using std::chrono::seconds;

std::shared_ptr<const platform::AudioPayload> payload(const std::vector<float>& samples, size_t from, size_t to) {
  auto p = std::make_shared<platform::AudioPayload>();
  p->format = AudioConverter::defaultTargetFormat();
  p->bytes.resize((to - from) * sizeof(float));
  if (to > from) std::memcpy(p->bytes.data(), samples.data() + from, p->bytes.size());
  return p;
}

class StreamingAsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);  // nothing is ever fetched in these tests
    testing::installScriptedModelSet(AsrModels::defaultCacheDirectory().parent_path());
  }
  static AsrModels models() { return AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3); }
  // Streams samples [from, to) in one-second buffers.
  static void feed(StreamingAsrManager& m, const std::vector<float>& samples, size_t from, size_t to) {
    for (size_t at = from; at < to; at += std::min<size_t>(16000, to - at))
      m.streamAudio(payload(samples, at, std::min<size_t>(at + 16000, to)));
  }
  static StreamingTranscriptionUpdate next(StreamingUpdates& updates) {
    auto u = updates.next(std::chrono::milliseconds(120000));
    if (!u) ADD_FAILURE() << "no update";
    return u.value_or(StreamingTranscriptionUpdate{});
  }

  testing_support::TempDir home;
};

TEST_F(StreamingAsrTest, WindowsAdvanceByTheirCentreAndKeepOnlyTheLeftContext) {
  // Windows of 2 s + 11 s + 2 s: the first is cut at 208,000 samples, the second at 384,000
  // (from 144,000); the tail after the last full window is flushed by finish().
  StreamingAsrManager m(StreamingAsrConfig::streaming());
  m.start(models(), AudioSource::system);
  auto updates = m.transcriptionUpdates();
  const std::vector<float> silence(400000, 0.0f);
  feed(m, silence, 0, 208000);
  next(*updates);
  EXPECT_EQ(m.windowPosition(), (std::pair<int64_t, int64_t>{144000, 176000}));
  feed(m, silence, 208000, 384000);
  next(*updates);
  EXPECT_EQ(m.windowPosition(), (std::pair<int64_t, int64_t>{320000, 352000}));
  feed(m, silence, 384000, 400000);
  EXPECT_EQ(m.finish(), "");
  EXPECT_EQ(m.windowPosition(), (std::pair<int64_t, int64_t>{368000, 400000}));
  EXPECT_TRUE(updates->next(std::chrono::milliseconds(0)).has_value());  // the flushed tail
  EXPECT_FALSE(updates->next(std::chrono::milliseconds(0)).has_value());
  EXPECT_EQ(m.source(), AudioSource::system);
}

TEST_F(StreamingAsrTest, ConfirmationNeedsConfidenceAndContext) {
  // Windows on whole encoder frames: 2.56 s + 10.24 s + 1.28 s, confirmation from 12.5 s of audio (fed in whole seconds)
  // at 0.88. "hello" (0.95) in the first window lacks context; "jump" (0.9) in the second
  // confirms and promotes "hello"; "world" (0.875) in the third is too unsure and only replaces
  // the volatile text. finish() returns every token.
  testing::LogCapture log;
  std::vector<int> codes(400, 0);
  codes[50] = 1;
  codes[180] = 11;
  codes[300] = 2, codes[301] = 3;
  auto samples = testing::scriptedAudio(codes);
  samples.resize(512000, 0.0f);
  StreamingAsrManager m({10.24, 1, 2.56, 1.28, 12.5, 0.88});
  m.start(models(), AudioSource::microphone);
  auto updates = m.transcriptionUpdates();
  feed(m, samples, 0, samples.size());
  const auto first = next(*updates), second = next(*updates), third = next(*updates);
  EXPECT_EQ(first.text, "hello");
  EXPECT_FALSE(first.isConfirmed);
  EXPECT_EQ(second.text, "jump");
  EXPECT_TRUE(second.isConfirmed);
  ASSERT_EQ(second.tokenTimings.size(), 1u);
  EXPECT_NEAR(second.tokenTimings[0].startTime, 180 * 0.08, 1e-6);  // stream time, not the window's
  EXPECT_EQ(third.text, "world");
  EXPECT_FALSE(third.isConfirmed);
  EXPECT_NEAR(third.confidence, 0.875f, 1e-6);
  EXPECT_EQ(m.confirmedTranscript(), "hello");
  EXPECT_EQ(m.volatileTranscript(), "world");
  EXPECT_TRUE(log.contains("insufficient context (12.0s)"));
  EXPECT_TRUE(log.contains("CONFIRMED (0.9, 22.0s context): promoted to confirmed; new volatile 'jump'"));
  EXPECT_TRUE(log.contains("low confidence - updated volatile 'world'"));
  EXPECT_EQ(m.finish(), "hello jump world");
}

TEST_F(StreamingAsrTest, ShortStreamIsRecognisedAtFinish) {
  testing::LogCapture log;
  StreamingAsrManager m(StreamingAsrConfig::streaming());
  EXPECT_EQ(m.finish(), "");  // never started
  StreamingAsrManager s(StreamingAsrConfig::streaming());
  s.start(models(), AudioSource::microphone);
  auto updates = s.transcriptionUpdates();
  auto samples = testing::scriptedAudio({0, 0, 1, 0, 2, 3});
  samples.resize(80000, 0.0f);
  feed(s, samples, 0, samples.size());
  s.streamAudio(payload(samples, 0, 0));  // an empty buffer changes nothing
  EXPECT_EQ(s.finish(), "hello world");
  const auto u = next(*updates);
  EXPECT_FALSE(u.isConfirmed);
  EXPECT_EQ(u.tokens(), (std::vector<std::string>{" hello", " wor", "ld"}));
  EXPECT_FALSE(updates->next(std::chrono::milliseconds(0)).has_value());
  EXPECT_TRUE(log.contains("insufficient context (5.0s)"));
  s.streamAudio(payload(samples, 0, 16000));  // after finish: dropped
  EXPECT_EQ(s.windowPosition(), (std::pair<int64_t, int64_t>{48000, 80000}));
}

TEST_F(StreamingAsrTest, ConfigurationsMustFitTheModelInput) {
  struct Case {
    const char* label;
    StreamingAsrConfig config;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"default", StreamingAsrConfig::defaultConfig(), nullptr},
      {"streaming", StreamingAsrConfig::streaming(), nullptr},
      {"custom 3 s", StreamingAsrConfig::custom(3, 0.9), nullptr},
      {"a 27 s window",
       {15, 2, 10, 2, 10, 0.85},
       "Invalid configuration: a window of 27.0 s (left context + chunk + right context) exceeds the model's 15.0 s input"},
      {"custom 5 s", StreamingAsrConfig::custom(5, 0.9), "Invalid configuration: a window of 17.0 s"},
      {"no centre", {0, 1, 2, 2, 10, 0.8}, "Invalid configuration: the chunk must be at least one sample long"},
      {"negative context", {5, 1, -1, 2, 10, 0.8}, "Invalid configuration: context lengths must not be negative"},
      {"not a number", {NAN, 1, 2, 2, 10, 0.8}, "Invalid configuration: every setting must be a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      StreamingAsrManager m(c.config);
      EXPECT_EQ(c.problem, nullptr);
    } catch (const StreamingAsrError& e) {
      ASSERT_NE(c.problem, nullptr) << e.what();
      EXPECT_EQ(e.kind(), StreamingAsrError::Kind::invalidConfiguration);
      EXPECT_EQ(std::string(e.what()).rfind(c.problem, 0), 0u) << e.what();
    }
  }
}

TEST_F(StreamingAsrTest, OnlyTheLastUpdatesStreamReceives) {
  StreamingAsrManager m(StreamingAsrConfig::streaming());
  m.start(models(), AudioSource::microphone);
  auto earlier = m.transcriptionUpdates();
  auto later = m.transcriptionUpdates();
  EXPECT_TRUE(earlier->isEnded());
  feed(m, std::vector<float>(16000, 0.0f), 0, 16000);
  EXPECT_THROW(m.start(models(), AudioSource::microphone), StreamingAsrError);  // the input has one reader
  m.finish();
  EXPECT_TRUE(later->next(std::chrono::milliseconds(0)).has_value());
  EXPECT_FALSE(earlier->next(std::chrono::milliseconds(0)).has_value());
}

TEST_F(StreamingAsrTest, SessionSharesOneModelSetAcrossSources) {
  testing::LogCapture log;
  int loads = 0;
  StreamingAsrSession session([&] {
    ++loads;
    return models();
  });
  const auto mic = session.createStream(AudioSource::microphone, StreamingAsrConfig::streaming());
  EXPECT_EQ(session.createStream(AudioSource::microphone, StreamingAsrConfig::custom(1, 0.5)), mic);
  EXPECT_EQ(mic->config().chunkSeconds, 11.0);  // the second configuration is ignored
  EXPECT_TRUE(log.contains("Stream already exists for source: microphone. Returning existing stream."));
  const auto system = session.createStream(AudioSource::system, StreamingAsrConfig::streaming());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(session.activeStreams().size(), 2u);
  session.removeStream(AudioSource::system);
  EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
  system->streamAudio(payload(std::vector<float>(16000, 0.0f), 0, 16000));  // still usable
  EXPECT_EQ(system->finish(), "");
  session.cleanup();
  EXPECT_FALSE(session.hasModels());
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_TRUE(log.contains("Cancelled stream for source: microphone"));
  session.createStream(AudioSource::microphone, StreamingAsrConfig::streaming());
  EXPECT_EQ(loads, 2);  // loaded anew after the clean-up

  StreamingAsrSession failing([]() -> AsrModels { throw AsrModelsError::loadingFailed("no models here"); });
  EXPECT_THROW(failing.createStream(AudioSource::microphone, StreamingAsrConfig::streaming()), AsrModelsError);
  EXPECT_FALSE(failing.hasModels());
  EXPECT_THROW(failing.createStream(AudioSource::system, StreamingAsrConfig::custom(5, 0.9)), AsrModelsError);
}

}  // namespace
}  // namespace auralith
