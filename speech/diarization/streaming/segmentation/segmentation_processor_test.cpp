#include "speech/diarization/streaming/segmentation/segmentation_processor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {
namespace {

using diarizer_testing::ScriptedModel;

// A segmentation model that answers with `output` (under `name`) and keeps its input.
std::shared_ptr<ScriptedModel> answering(platform::MultiArrayRef output, std::vector<float>* seen = nullptr,
                                         const std::string& name = "segments") {
  return std::make_shared<ScriptedModel>(std::vector<platform::FeatureDescription>{},
                                         std::vector<platform::FeatureDescription>{},
                                         [=](const platform::FeatureProvider& in) {
                                           if (seen) *seen = in.featureValue("audio")->toFloats();
                                           return platform::DictionaryFeatureProvider({{name, output}});
                                         });
}

TEST(SegmentationProcessorTest, ChunksArePaddedOrCutToTheChunkSize) {
  SegmentationProcessor processor;
  auto output = platform::MultiArray::make({1, 4, 7}, platform::MLDataType::Float32);
  struct Case {
    size_t samples;
    size_t nonZero;
  } cases[] = {{80000, 80000}, {200000, 160000}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<float> chunk(c.samples, 0.5f), seen;
    auto result = processor.getSegments(chunk.data(), chunk.size(), *answering(output, &seen), 160000);
    ASSERT_EQ(seen.size(), 160000u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0.5f), static_cast<long>(c.nonZero));
    EXPECT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].size(), 4u);
    EXPECT_TRUE(result.featureProvider.featureValue("segments") != nullptr);
  }
}

TEST(SegmentationProcessorTest, PowersetClassesBecomeActiveSpeakers) {
  struct Case {
    std::vector<float> scores;
    std::vector<float> active;
  } cases[] = {
      {{9, 1, 1, 1, 1, 1, 1}, {0, 0, 0}},        {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}}, {{0, 0, 9, 0, 0, 0, 0}, {0, 1, 0}},
      {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}},        {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}}, {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}},
      {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},        {{0, 5, 0, 0, 0, 0, 5}, {1, 0, 0}},  // ties: the lower class
      {{-3, -1, -2, -9, -9, -9, -1}, {1, 0, 0}},
  };
  std::vector<std::vector<float>> frames;
  for (const auto& c : cases) frames.push_back(c.scores);
  auto matrix = SegmentationProcessor::powersetConversion({frames});
  ASSERT_EQ(matrix.size(), 1u);
  for (size_t f = 0; f < std::size(cases); ++f) EXPECT_EQ(matrix[0][f], cases[f].active) << f;

  // The same through the model's output array.
  auto output = platform::MultiArray::make({1, static_cast<int64_t>(frames.size()), 7}, platform::MLDataType::Float32);
  for (size_t f = 0; f < frames.size(); ++f)
    for (int c = 0; c < 7; ++c) output->at<float>({0, static_cast<int64_t>(f), c}) = frames[f][c];
  SegmentationProcessor processor;
  std::vector<float> chunk(1000, 0.1f);
  EXPECT_EQ(processor.getSegments(chunk.data(), chunk.size(), *answering(output), 160000).segments, matrix);
}

TEST(SegmentationProcessorTest, OutputsOfAnotherShapeAreRefusedBeforeTheyAreRead) {
  struct Case {
    std::vector<int64_t> shape;
    std::string name;
    std::string message;
  } cases[] = {
      {{1, 589, 7}, "scores", "Processing failed: Missing segments output from segmentation model"},
      {{589, 7}, "segments", "Processing failed: Unexpected segments shape [589, 7] (expected [1, frames, 7])"},
      {{1, 589, 6}, "segments", "Processing failed: Unexpected segments shape [1, 589, 6] (expected [1, frames, 7])"},
      {{1, 589, 8}, "segments", "Processing failed: Unexpected segments shape [1, 589, 8] (expected [1, frames, 7])"},
      {{1, 0, 7}, "segments", "Processing failed: Unexpected segments shape [1, 0, 7] (expected [1, frames, 7])"},
      {{0, 589, 7}, "segments", "Processing failed: Unexpected segments shape [0, 589, 7] (expected [1, frames, 7])"},
      {{1, 589, 7, 1},
       "segments",
       "Processing failed: Unexpected segments shape [1, 589, 7, 1] (expected [1, frames, 7])"},
  };
  SegmentationProcessor processor;
  std::vector<float> chunk(16000, 0.1f);
  for (const auto& c : cases) {
    auto output = platform::MultiArray::make(c.shape, platform::MLDataType::Float32);
    try {
      processor.getSegments(chunk.data(), chunk.size(), *answering(output, nullptr, c.name), 160000);
      ADD_FAILURE() << c.message;
    } catch (const DiarizerError& e) {
      EXPECT_EQ(e.kind(), DiarizerError::Kind::processingFailed);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(AudioValidationTest, IssuesInOrder) {
  struct Case {
    std::vector<float> samples;
    std::vector<std::string> issues;
    float duration;
  } cases[] = {
      {{}, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}, 0},
      {std::vector<float>(16000, 0.5f), {}, 1},
      {std::vector<float>(15999, 0.5f), {"Audio too short (minimum 1 second)"}, 15999.0f / 16000},
      {std::vector<float>(16000, 0.005f), {"Audio too quiet or silent"}, 1},
  };
  for (const auto& c : cases) {
    auto r = AudioValidation::validateAudio(c.samples);
    EXPECT_EQ(r.issues, c.issues);
    EXPECT_EQ(r.isValid(), c.issues.empty());
    EXPECT_FLOAT_EQ(r.durationSeconds, c.duration);
  }
  auto withNan = std::vector<float>(256, 1.0f);
  withNan[3] = NAN;
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.001f)));
  EXPECT_FALSE(AudioValidation::validateEmbedding(withNan));
  EXPECT_FALSE(AudioValidation::validateEmbedding({}));
  EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.01f)));
}

}  // namespace
}  // namespace auralith
