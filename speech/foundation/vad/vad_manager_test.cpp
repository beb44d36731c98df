#include "speech/foundation/vad/vad_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "speech/foundation/testing/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;
using platform::MLDataType;
using platform::MultiArray;

TEST(VadSegmentationTest, RangesFromProbabilities) {
  auto with = [](auto change) {
    VadSegmentationConfig c;
    change(c);
    return c;
  };
  std::vector<float> longSpeech(60, 0.9f);
  longSpeech[20] = longSpeech[21] = 0.2f;
  struct Case {
    const char* label;
    std::vector<float> p;
    int64_t total;
    VadSegmentationConfig config;
    Ranges expected;
  } cases[] = {
      {"one padded range", {0.1f, 0.2f, 0.9f, 0.95f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 40960, {}, {{6592, 22080}}},
      {"a short dip stays inside",
       {0.9f, 0.9f, 0.9f, 0.5f, 0.5f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
       53248,
       {},
       {{0, 34368}}},
      {"exactly the shortest speech",
       {0.1f, 0.9f},
       4096 + 2400,
       with([](auto& c) { c.speechPadding = 0; }),
       {{4096, 6496}}},
      {"one sample shorter", {0.1f, 0.9f}, 4096 + 2399, with([](auto& c) { c.speechPadding = 0; }), {}},
      {"close ranges grow by half the gap",
       {0.9f, 0.1f, 0.9f},
       12288,
       with([](auto& c) {
         c.minSilenceDuration = 0;
         c.speechPadding = 0.15;
       }),
       {{0, 6144}, {6144, 12288}}},
      {"far ranges grow by the padding",
       {0.9f, 0.1f, 0.1f, 0.9f},
       16384,
       with([](auto& c) { c.minSilenceDuration = 0; }),
       {{0, 5696}, {10688, 16384}}},
      {"over-long speech splits at the quiet dip", longSpeech, 60 * 4096, {}, {{0, 83520}, {88512, 245760}}},
      {"no split when the maximum is infinite",
       std::vector<float>(100, 0.9f),
       409600,
       with([](auto& c) { c.maxSpeechDuration = INFINITY; }),
       {{0, 409600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(VadManager::detectSpeechSampleRanges(c.p, c.total, 0.85f, c.config), c.expected);
  }
  VadSegmentationConfig bad;
  bad.silenceThresholdForSplit = 1.5f;
  EXPECT_FALSE(bad.isValid());
  EXPECT_TRUE(VadSegmentationConfig{}.isValid());
  EXPECT_FLOAT_EQ(VadSegmentationConfig{}.effectiveNegativeThreshold(0.85f), 0.70f);
}

// A stand-in model: the probability is the chunk's first sample; outputs carry other capitals.
class ScriptedVadModel : public platform::Model {
 public:
  explicit ScriptedVadModel(bool withProbability = true) : withProbability_(withProbability) {}
  const std::vector<platform::FeatureDescription>& inputs() const override { return inputs_; }
  const std::vector<platform::FeatureDescription>& outputs() const override { return inputs_; }
  const Configuration& configuration() const override { return config_; }
  platform::DictionaryFeatureProvider prediction(const platform::FeatureProvider& in) const override {
    lastAudio = in.featureValue("audio_input")->toFloats();
    std::map<std::string, platform::MultiArrayRef> out = {
        {"NEW_HIDDEN_STATE_7", MultiArray::fromFloats(std::vector<float>(128, 1.f), {1, 128})},
        {"new_cell_state", MultiArray::fromFloats(std::vector<float>(128, 2.f), {1, 128})}};
    if (withProbability_) out["Vad_Output_3"] = MultiArray::fromFloats({lastAudio[64]}, {1, 1});
    return platform::DictionaryFeatureProvider(out);
  }
  mutable std::vector<float> lastAudio;

 private:
  bool withProbability_;
  std::vector<platform::FeatureDescription> inputs_;
  Configuration config_;
};

TEST(VadManagerTest, ChunksAreShapedAndStateCarried) {
  auto model = std::make_shared<ScriptedVadModel>();
  VadManager vad(VadConfig{}, model);
  std::vector<float> short1000(1000, 0.3f);
  short1000.back() = 0.85f;  // exactly the threshold: voice
  auto r = vad.processChunk(short1000, std::nullopt);
  EXPECT_FALSE(r.isVoiceActive);  // the probability is the first sample, 0.3
  EXPECT_EQ(model->lastAudio[64 + 1000], 0.85f);
  EXPECT_EQ(model->lastAudio[64 + 4095], 0.85f);
  EXPECT_EQ(r.outputState.context, std::vector<float>(64, 0.85f));
  EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 1.f));
  auto voiced = vad.processChunk(std::vector<float>(10, 0.85f), r.outputState);
  EXPECT_TRUE(voiced.isVoiceActive);
  EXPECT_EQ(model->lastAudio[0], 0.85f);  // the previous chunk's context
  std::vector<float> long5000(5000);
  for (size_t i = 0; i < long5000.size(); ++i) long5000[i] = static_cast<float>(i);
  auto cut = vad.processChunk(long5000, std::nullopt);
  EXPECT_EQ(cut.outputState.context.front(), 4032.f);
  EXPECT_EQ(cut.outputState.context.back(), 4095.f);
  vad.processChunk({}, std::nullopt);
  EXPECT_EQ(model->lastAudio[64 + 4095], 0.f);
  EXPECT_EQ(vad.processAudioSamples(std::vector<float>(10000, 0.1f)).size(), 3u);
  EXPECT_TRUE(vad.processAudioSamples({}).empty());
}

TEST(VadManagerTest, MissingOutputsAndMissingModelsFail) {
  testing::LogCapture log;
  VadManager vad(VadConfig{}, std::make_shared<ScriptedVadModel>(false));
  try {
    vad.processChunk({0.5f}, std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const VadError& e) {
    EXPECT_EQ(e.kind(), VadError::Kind::modelProcessingFailed);
    EXPECT_STREQ(e.what(), "Model processing failed: No VAD output");
  }
  EXPECT_TRUE(log.contains("No vad output found"));
  VadManager empty(VadConfig{}, std::shared_ptr<platform::Model>());
  EXPECT_THROW(empty.processChunk({0.5f}, std::nullopt), VadError);
}

TEST(VadManagerTest, StreamingEventsFollowTheThresholds) {
  VadManager vad(VadConfig{}, std::make_shared<ScriptedVadModel>());
  const VadSegmentationConfig config;
  auto state = VadManager::makeStreamState();
  // Chunk probabilities: speech from chunk 1, a dip between the thresholds, silence from chunk 4.
  const float p[] = {0.1f, 0.9f, 0.9f, 0.75f, 0.1f, 0.8f, 0.1f, 0.1f, 0.1f};
  std::vector<std::pair<int, VadStreamEvent>> events;
  for (int i = 0; i < 9; ++i) {
    auto r = vad.processStreamingChunk(std::vector<float>(4096, p[i]), state, config, true, 2);
    if (r.event) events.emplace_back(i, *r.event);
    state = r.state;
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, 1);
  EXPECT_TRUE(events[0].second.isStart());
  EXPECT_EQ(events[0].second.sampleIndex, 4096 - 1600);
  EXPECT_EQ(events[0].second.time, 0.16);
  // Silence pending from chunk 4 (0.8 at chunk 5 neither ends nor cancels it): ends with chunk 7.
  EXPECT_EQ(events[1].first, 7);
  EXPECT_EQ(events[1].second.kind, VadStreamEvent::Kind::speechEnd);
  EXPECT_EQ(events[1].second.sampleIndex, 4096 * 4 + 1600);
  auto second = VadManager::makeStreamState();
  second.processedSamples = 4096;  // speech from the second chunk: sample 2,496
  auto again = vad.processStreamingChunk(std::vector<float>(4096, 0.9f), second, config, true, 3);
  EXPECT_EQ(again.event->sampleIndex, 2496);
  EXPECT_EQ(again.event->time, 0.156);
}

TEST(VadManagerTest, RealSileroMarksSpeechAndNotTheSilenceAfterIt) {
  testing_support::TempDir dir;
  const fs::path bundle = dir.path() / "Models/silero-vad-coreml/silero-vad-unified-256ms-v6.0.0.mlmodelc";
  fs::create_directories(bundle);
  fs::copy_file(testing_support::binaryDir() / "third_party/silero-vad/weights/silero_vad.onnx", bundle / "model.onnx");
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  const fs::path wav = dir.path() / "sentence.wav";
  const std::string say = "espeak-ng -w '" + wav.string() + "' 'The quick brown fox jumps over the lazy dog.'";
  if (std::system(say.c_str()) != 0) GTEST_SKIP() << "espeak-ng is not available";
  VadManager vad(VadConfig{}, dir.path());
  auto samples = AudioConverter().resampleAudioFile(wav);
  const size_t sentence = samples.size();
  samples.resize(sentence + 16000, 0.0f);  // one second of silence
  const auto results = vad.processAudioSamples(samples);
  size_t voiced = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].isVoiceActive) ++voiced;
    if (static_cast<int64_t>(i) * 4096 >= static_cast<int64_t>(sentence) + 4096) {
      EXPECT_FALSE(results[i].isVoiceActive) << "chunk " << i << " in the silence, p=" << results[i].probability;
    }
  }
  EXPECT_GE(voiced, results.size() / 3);
  const auto segments = vad.segmentSpeech(results, static_cast<int64_t>(samples.size()), VadSegmentationConfig{});
  ASSERT_FALSE(segments.empty());
  EXPECT_LT(segments.front().startTime, 0.5);
  EXPECT_LE(segments.back().endTime, static_cast<double>(sentence) / 16000 + 0.5);
}

}  // namespace
}  // namespace auralith
