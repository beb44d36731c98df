#include "speech/diarization/offline/segmentation/offline_segmentation_processor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

using diarizer_testing::voice;

class SegmentationProcessorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir("diarize-segmentation");
    ASSERT_TRUE(diarizer_testing::makeModels(dir_->path()));
    model_ =
        platform::Model::load(diarizer_testing::repositoryFolder(dir_->path()) / "Segmentation.mlmodelc" / "model.onnx")
            .release();
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  static testing_support::TempDir* dir_;
  static platform::Model* model_;
};
testing_support::TempDir* SegmentationProcessorTest::dir_ = nullptr;
platform::Model* SegmentationProcessorTest::model_ = nullptr;

// True when the pooled array under `key` still holds a window's audio (a fresh one is zeros).
bool poolHoldsAudio(OfflineSegmentationProcessor& p, const std::string& key, int64_t n) {
  auto array = p.memoryOptimizer().getPooledBuffer(key, {n, 1, 160000}, platform::MLDataType::Float32);
  for (float v : array->toFloats())
    if (v != 0) return true;
  return false;
}

TEST_F(SegmentationProcessorTest, WindowsOffsetsAndWeights) {
  OfflineSegmentationProcessor processor;
  const auto config = OfflineDiarizerConfig::defaultConfig();
  // 10 s: five windows at 0, 2, 4, 6, 8 s; the last four run past the end into zeros.
  auto audio = voice('A', 10);
  auto out = processor.process(ArrayAudioSampleSource(audio), *model_, config);
  EXPECT_EQ(out.numChunks, 5);
  EXPECT_EQ(out.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8}));
  EXPECT_EQ(out.numFrames, 589);
  EXPECT_EQ(out.numSpeakers, 3);
  EXPECT_DOUBLE_EQ(out.frameDuration, 10.0 / 589);
  ASSERT_EQ(out.logProbs[0][0].size(), 7u);  // a 7-class model
  // Voice A is local speaker 0; the zero padding of the last window is silence.
  EXPECT_GT(out.speakerWeights[0][100][0], 0.95f);
  EXPECT_LT(out.speakerWeights[0][100][1], 0.01f);
  EXPECT_LT(out.speakerWeights[4][500][0], 0.01f);
  EXPECT_TRUE(poolHoldsAudio(processor, "offline_segmentation_audio_5_160000", 5));

  // Voice B is local speaker 1; half a second gives one window.
  auto b = processor.process(ArrayAudioSampleSource(voice('B', 0.5)), *model_, config);
  EXPECT_EQ(b.numChunks, 1);
  EXPECT_GT(b.speakerWeights[0][10][1], 0.95f);
  EXPECT_LT(b.speakerWeights[0][10][0], 0.01f);
  EXPECT_LT(b.speakerWeights[0][400][1], 0.01f);

  EXPECT_THROW(processor.process(ArrayAudioSampleSource({}), *model_, config), OfflineDiarizationError);
}

TEST_F(SegmentationProcessorTest, BatchesAndAStoppingHandler) {
  OfflineSegmentationProcessor processor;
  // 33 windows: a full batch of 32 and one of 1, each with its own pooled input.
  std::vector<float> audio(33 * 32000, 0.0f);
  auto a = voice('A', 66);
  std::copy(a.begin(), a.begin() + audio.size(), audio.begin());
  std::vector<int64_t> handed;
  auto out = processor.process(ArrayAudioSampleSource(audio), *model_, OfflineDiarizerConfig::defaultConfig(),
                               [&](const SegmentationChunk& chunk) {
                                 handed.push_back(chunk.chunkIndex);
                                 return handed.size() == 3 ? SegmentationChunkContinuation::stop
                                                           : SegmentationChunkContinuation::proceed;
                               });
  EXPECT_EQ(handed, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(out.numChunks, 33);
  EXPECT_DOUBLE_EQ(out.chunkOffsets.back(), 64.0);
  EXPECT_TRUE(poolHoldsAudio(processor, "offline_segmentation_audio_32_160000", 32));
  EXPECT_TRUE(poolHoldsAudio(processor, "offline_segmentation_audio_1_160000", 1));
}

// A model answering with `shape` under `name` (values: class 1 wins in every frame).
diarizer_testing::ScriptedModel scripted(const std::string& name, std::vector<int64_t> shape) {
  return diarizer_testing::ScriptedModel(
      {{"audio", platform::MLDataType::Float32, {-1, 1, 160000}}}, {{name, platform::MLDataType::Float32, shape}},
      [name, shape](const platform::FeatureProvider&) {
        std::map<std::string, platform::MultiArrayRef> out;
        if (name.empty()) {
          out["x"] = nullptr;
          out["y"] = nullptr;
          return platform::DictionaryFeatureProvider(out);
        }
        auto array = platform::MultiArray::make(shape, platform::MLDataType::Float32);
        const int64_t classes = shape.back();
        for (int64_t i = 0; i < array->count(); ++i) array->setValue(i, i % classes == 1 ? 5.0 : 0.0);
        out[name] = array;
        return platform::DictionaryFeatureProvider(out);
      });
}

TEST(SegmentationOutputTest, OutputNamesAndShapes) {
  const auto config = OfflineDiarizerConfig::defaultConfig();
  ArrayAudioSampleSource source(std::vector<float>(5 * 32000, 0.1f));  // five windows, one batch
  struct Case {
    const char* name;
    std::string output;
    std::vector<int64_t> shape;
    int64_t chunks;  // decoded windows; −1: the error below
    const char* error;
  } cases[] = {
      {"segments", "segments", {5, 20, 7}, 5, ""},
      {"log_probs when segments is absent", "log_probs", {5, 20, 8}, 5, ""},
      {"any other array", "whatever", {5, 20, 8}, 5, ""},
      {"2-D: one window per batch", "segments", {20, 7}, 1, ""},
      {"no array",
       "",
       {5, 20, 7},
       -1,
       "Processing failed: Segmentation model missing expected multiarray output. Available: [\"x\", \"y\"]"},
      {"rank 4",
       "segments",
       {1, 5, 20, 7},
       -1,
       "Processing failed: Unexpected segmentation output shape [1, 5, 20, 7]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = scripted(c.output, c.shape);
    OfflineSegmentationProcessor processor;
    std::vector<int64_t> indices;
    try {
      auto out = processor.process(source, model, config, [&](const SegmentationChunk& chunk) {
        indices.push_back(chunk.chunkIndex);
        return SegmentationChunkContinuation::proceed;
      });
      ASSERT_GE(c.chunks, 0) << "no error";
      EXPECT_EQ(out.numChunks, c.chunks);
      EXPECT_EQ(static_cast<int64_t>(indices.size()), c.chunks);
      EXPECT_EQ(indices.back(), c.chunks - 1);
      EXPECT_EQ(out.chunkOffsets.size(), static_cast<size_t>(c.chunks));
      EXPECT_NEAR(out.speakerWeights[0][0][0], 1.0, 0.05);  // class [0] wins
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(c.chunks, -1);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace auralith
