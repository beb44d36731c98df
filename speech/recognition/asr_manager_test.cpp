#include "speech/recognition/asr_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "speech/foundation/testing/log_capture.h"
#include "speech/recognition/testing_models.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;

class AsrManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);  // nothing is ever fetched in these tests
    folder = testing::installScriptedModelSet(AsrModels::defaultCacheDirectory().parent_path());
  }
  AsrManager& ready() {
    asr.initialize(AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3));
    return asr;
  }
  static std::vector<float> audio(std::vector<int> codes, size_t samples) {
    auto s = testing::scriptedAudio(codes);
    s.resize(samples, 0.0f);
    return s;
  }

  testing_support::TempDir home;
  fs::path folder;
  AsrManager asr;
};

TEST_F(AsrManagerTest, ModelSetIsFoundInTheCacheFolder) {
  EXPECT_EQ(folder, home.path() / "Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml");
  EXPECT_TRUE(AsrModels::modelsExist(AsrModels::defaultCacheDirectory(), AsrModelVersion::v3));
  EXPECT_TRUE(AsrModels::modelsExist(folder.parent_path() / "anything", AsrModelVersion::v3));
  EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v2));
  EXPECT_EQ(AsrModels::inferredVersion("/x/PARAKEET-TDT-0.6B-V2-COREML/y"), AsrModelVersion::v2);
  EXPECT_EQ(AsrModels::inferredVersion("/x/other"), std::nullopt);
  testing::LogCapture log;
  EXPECT_EQ(AsrModels::download(std::nullopt, false, AsrModelVersion::v3), AsrModels::defaultCacheDirectory());
  EXPECT_TRUE(log.contains("ASR models already present at: "));
  EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3));
  setenv("CI", "1", 1);
  EXPECT_EQ(AsrModels::optimizedConfiguration(ANEOptimizer::ModelType::encoder, false).computeUnits,
            platform::ComputeUnits::cpuOnly);
}

TEST_F(AsrManagerTest, InputLengthsAroundOneWindow) {
  struct Case {
    size_t samples;
    std::vector<int> codes;
    std::string text;
  } cases[] = {
      {16000, {1, 0, 2, 3}, "hello world"},
      {240000,
       [] {
         std::vector<int> c(188, 0);
         c[100] = 1;
         c[186] = 2;
         return c;
       }(),
       "hello wor"},
      {240001,
       [] {
         std::vector<int> c(188, 0);
         c[5] = 1;
         c[20] = 2;
         c[21] = 3;
         return c;
       }(),
       "hello world"},
  };
  ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    auto r = asr.transcribe(audio(c.codes, c.samples), AudioSource::microphone);
    EXPECT_EQ(r.text, c.text);
    EXPECT_DOUBLE_EQ(r.duration, static_cast<double>(c.samples) / 16000);
    ASSERT_TRUE(r.tokenTimings);
    for (const auto& t : *r.tokenTimings) EXPECT_GE(t.endTime, t.startTime + 0.001);
  }
  auto r = asr.transcribe(audio({1, 0, 2, 3}, 16000), AudioSource::microphone);
  ASSERT_EQ(r.tokenTimings->size(), 3u);
  EXPECT_EQ((*r.tokenTimings)[0].token, " hello");
  EXPECT_NEAR((*r.tokenTimings)[1].startTime, 0.16, 1e-9);
  EXPECT_NEAR(r.confidence, (0.95f + 0.9f + 0.85f) / 3, 1e-5);
  try {
    asr.transcribe(std::vector<float>(15999, 0.f), AudioSource::microphone);
    ADD_FAILURE() << "no error";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
    EXPECT_STREQ(e.what(), "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
  }
}

TEST_F(AsrManagerTest, LongAudioIsChunkedAndMergedOnce) {
  ready();
  // Two chunks: 0 to 239,839 and 207,840 to the end (frames of the second start 0.375 frame
  // later, so codes there are laid on its grid; a run of code 1 reads the same on both grids).
  std::vector<float> samples(400000, 0.0f);
  auto run = [&](size_t start, int frames, int code) {
    std::fill(samples.begin() + start, samples.begin() + start + frames * 1280, code / 1000.0f);
  };
  run(10 * 1280, 1, 2);            // "wor" (first chunk only)
  run(11 * 1280, 1, 3);            // "ld"
  run(170 * 1280, 4, 1);           // "hello", in the overlap: both chunks find it
  run(207840 + 100 * 1280, 1, 4);  // "again", second chunk only
  auto r = asr.transcribe(samples, AudioSource::microphone);
  EXPECT_EQ(r.text, "world hello again");
  ASSERT_EQ(r.tokenTimings->size(), 4u);
  EXPECT_NEAR((*r.tokenTimings)[2].startTime, 170 * 0.08, 0.081);
  EXPECT_NEAR((*r.tokenTimings)[3].startTime, (100 + 162) * 0.08, 1e-9);
}

TEST_F(AsrManagerTest, StatesArePrimedAfterEveryCall) {
  ready();
  EXPECT_EQ(asr.decoderState(AudioSource::system).hiddenState->value(0), 0.0);  // fresh
  asr.transcribe(audio({1}, 16000), AudioSource::system);
  // Priming resets a state and runs the prediction network once (h_out = h_in + 1).
  EXPECT_EQ(asr.decoderState(AudioSource::microphone).hiddenState->value(0), 1.0);
  EXPECT_EQ(asr.decoderState(AudioSource::system).hiddenState->value(0), 1.0);
  EXPECT_EQ(asr.transcribe(audio({}, 16000), AudioSource::microphone).confidence, 0.1f);  // empty text
  asr.cleanup();
  EXPECT_FALSE(asr.isAvailable());
  EXPECT_THROW(asr.transcribe(audio({1}, 16000), AudioSource::microphone), ASRError);
  AsrManager fresh;
  try {
    fresh.transcribe(audio({1}, 16000), AudioSource::microphone);
    ADD_FAILURE() << "no error";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "AsrManager not initialized. Call initialize() first.");
  }
}

TEST_F(AsrManagerTest, TokensMissingFromTheVocabularyAreNamedNotFatal) {
  ready();
  auto r = asr.transcribe(audio({1, 0, 9, 0, 2}, 16000), AudioSource::microphone);
  EXPECT_EQ(r.text, "hello wor");
  ASSERT_EQ(r.tokenTimings->size(), 3u);
  EXPECT_EQ((*r.tokenTimings)[1].token, "token_9000");
}

TEST_F(AsrManagerTest, DamagedModelSetsFailWithTheirErrors) {
  {
    SCOPED_TRACE("vocabulary missing");
    fs::remove(folder / "parakeet_vocab.json");
    try {
      AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3);
      ADD_FAILURE() << "no error";
    } catch (const AsrModelsError& e) {
      EXPECT_EQ(e.kind(), AsrModelsError::Kind::modelNotFound);
      EXPECT_EQ(std::string(e.what()),
                "ASR model 'parakeet_vocab.json' not found at: " + (folder / "parakeet_vocab.json").string());
    }
  }
  {
    SCOPED_TRACE("vocabulary keys");
    std::ofstream(folder / "parakeet_vocab.json") << R"({"0": "a", "+5": "b", "-1": "c", "abc": "d"})";
    EXPECT_EQ(AsrModels::loadVocabulary(folder), (Vocabulary{{0, "a"}, {5, "b"}, {-1, "c"}}));
    std::ofstream(folder / "parakeet_vocab.json") << R"(["not", "an", "object"])";
    EXPECT_TRUE(AsrModels::loadVocabulary(folder).empty());
    std::ofstream(folder / "parakeet_vocab.json") << "{broken";
    EXPECT_THROW(AsrModels::loadVocabulary(folder), AsrModelsError);
  }
  {
    SCOPED_TRACE("corrupt encoder, hub unreachable");
    std::ofstream(folder / "Encoder.mlmodelc/model.onnx") << "garbage";
    testing::LogCapture log;
    EXPECT_ANY_THROW(AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3));
    EXPECT_TRUE(log.contains("First load failed: Failed to load model "));
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
  }
}

}  // namespace
}  // namespace auralith

namespace auralith {
namespace {

TEST_F(AsrManagerTest, MeasuredTranscriptionRecordsOneMetricPerCall) {
  ready();
  PerformanceMonitor monitor;
  EXPECT_FALSE(monitor.getAggregatedMetrics());
  auto [plain, none] = asr.transcribeWithMetrics(audio({1}, 16000), nullptr);
  EXPECT_FALSE(none);
  EXPECT_EQ(plain.text, "hello");
  auto [result, metrics] = asr.transcribeWithMetrics(audio({1, 0, 2, 3}, 160000), &monitor);
  EXPECT_EQ(result.text, "hello world");
  ASSERT_TRUE(metrics);
  EXPECT_NEAR(metrics->rtfx, 10.0 / metrics->totalProcessingTime, 0.01 * metrics->rtfx);
  EXPECT_GT(metrics->peakMemoryMB, 0.f);
  EXPECT_THROW(monitor.trackSession("Failing", 1.f, []() -> int { throw ASRError::invalidAudioData(); }), ASRError);
  auto aggregated = monitor.getAggregatedMetrics();
  ASSERT_TRUE(aggregated);
  EXPECT_EQ(aggregated->sampleCount, 1);
  EXPECT_EQ(aggregated->summary().rfind("Aggregated Metrics (1 samples):\n- Average RTFx: ", 0), 0u);
  monitor.reset();
  EXPECT_FALSE(monitor.getAggregatedMetrics());
  ASRPerformanceMetrics twenty{0, 0, 0, 0.5, 20.0f, 1.f, 12.34f};
  EXPECT_NE(twenty.summary().find("- RTFx: 20.0x real-time"), std::string::npos);
  EXPECT_NE(twenty.summary().find("- GPU Utilization: 12.3%"), std::string::npos);
}

}  // namespace
}  // namespace auralith
