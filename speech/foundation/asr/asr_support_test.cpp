#include <gtest/gtest.h>

#include <set>

#include "platform/core/error.h"
#include "speech/foundation/asr/ane_optimizer.h"
#include "speech/foundation/asr/asr_types.h"
#include "speech/foundation/asr/ml_array_cache.h"
#include "speech/foundation/testing/log_capture.h"

namespace auralith {
namespace {

using platform::MLDataType;

TEST(AsrTypesTest, SettingsResultsAndErrors) {
  EXPECT_EQ(ASRConfig::defaultConfig().sampleRate, 16000);
  EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig, TdtConfig::defaultConfig());
  EXPECT_EQ(TdtConfig::defaultConfig().blankId, 8192);
  EXPECT_EQ(TdtConfig::defaultConfig().durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
  ASRResult r;
  r.duration = 20;
  r.processingTime = 0.5;
  EXPECT_FLOAT_EQ(r.rtfx(), 40);
  EXPECT_EQ(ASRError::unsupportedPlatform("needs a GPU").errorDescription(), "needs a GPU");
  EXPECT_EQ(ASRError::processingFailed("x").errorDescription(), "ASR processing failed: x");
  EXPECT_EQ(ASRError::invalidAudioData().errorDescription(),
            "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
  ASRPerformanceMetrics m{0, 0, 0, 1.23456, 12.34f, 99.96f, std::nullopt};
  EXPECT_EQ(m.summary(),
            "Performance Metrics:\n- Preprocessor: 0.000s\n- Encoder: 0.000s\n- Decoder: 0.000s\n- Total: 1.235s\n"
            "- RTFx: 12.3x real-time\n- Peak Memory: 100.0 MB\n- GPU Utilization: N/A");
  m.gpuUtilization = 42.5f;
  EXPECT_NE(m.summary().find("- GPU Utilization: 42.5%"), std::string::npos);
}

TEST(MLArrayCacheTest, PrewarmedArraysAreHandedOutNewestFirstThenAllocated) {
  testing::LogCapture log;
  MLArrayCache cache(100);
  const std::vector<int64_t> input = {1, 240000};
  cache.prewarm({{input, MLDataType::Float32}, {{1}, MLDataType::Int32}, {{2, 1, 640}, MLDataType::Float32}});
  EXPECT_TRUE(log.contains("Pre-warming cache with 3 shapes"));
  EXPECT_EQ(cache.cachedCount(input, MLDataType::Float32), 5u);
  std::set<void*> seen;
  for (int i = 0; i < 6; ++i) seen.insert(cache.getArray(input, MLDataType::Float32)->data());
  EXPECT_EQ(cache.cachedCount(input, MLDataType::Float32), 0u);
  EXPECT_EQ(cache.cachedCount({1}, MLDataType::Int32), 5u);
  EXPECT_GE(seen.size(), 5u);  // the sixth is new (its memory may reuse a freed one)
  auto fresh = cache.getArray({3, 20}, MLDataType::Float32);
  EXPECT_EQ(fresh->strides(), (std::vector<int64_t>{32, 1}));
  EXPECT_EQ(cache.cachedCount({3, 20}, MLDataType::Float32), 0u);
}

TEST(MLArrayCacheTest, PrewarmCountsPerShape) {
  struct Case {
    size_t shapes, perShape;
  } cases[] = {{0, 0}, {30, 3}, {101, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shapes);
    MLArrayCache cache(100);
    std::vector<std::pair<std::vector<int64_t>, MLDataType>> shapes;
    for (size_t i = 0; i < c.shapes; ++i) shapes.push_back({{1, static_cast<int64_t>(i + 1)}, MLDataType::Float32});
    cache.prewarm(shapes);
    for (const auto& [shape, type] : shapes) EXPECT_EQ(cache.cachedCount(shape, type), c.perShape);
  }
  MLArrayCache cache(100);
  cache.prewarm({{{1, 8}, MLDataType::Float32}});
  auto a = cache.getArray({1, 8}, MLDataType::Float32);
  cache.prewarm({{{1, 8}, MLDataType::Float32}});  // replaces the list
  EXPECT_EQ(cache.cachedCount({1, 8}, MLDataType::Float32), 5u);
}

TEST(ANEOptimizerTest, ViewsAndHalfConversion) {
  auto source = ANEOptimizer::createANEAlignedArray({1, 32}, MLDataType::Float32);
  for (int i = 0; i < 32; ++i) source->at<float>({0, i}) = static_cast<float>(i) + 0.1f;
  auto view = ANEOptimizer::createZeroCopyView(source, {1, 16}, 16);
  view->at<float>({0, 0}) = -1;
  EXPECT_EQ(source->at<float>({0, 16}), -1.f);
  try {
    ANEOptimizer::createZeroCopyView(source, {1, 20}, 20);
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.domain(), "ANEOptimizer");
    EXPECT_EQ(e.code(), -2);
    EXPECT_STREQ(e.what(), "View exceeds source array bounds");
  }
  auto half = ANEOptimizer::convertToFloat16(source);
  EXPECT_EQ(half->dataType(), MLDataType::Float16);
  EXPECT_EQ(half->shape(), (std::vector<int64_t>{1, 32}));
  EXPECT_EQ(half->toFloats()[3], platform::halfToFloat(platform::floatToHalf(3.1f)));
  for (MLDataType t : {MLDataType::Float16, MLDataType::Float64}) {
    try {
      ANEOptimizer::convertToFloat16(platform::MultiArray::make({1, 4}, t));
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
      EXPECT_EQ(e.code(), -3);
      EXPECT_STREQ(e.what(), "Input must be float32");
    }
  }
  EXPECT_EQ(ANEOptimizer::optimalComputeUnits(ANEOptimizer::ModelType::joint),
            platform::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_FALSE(ZeroCopyFeatureProvider::chain(platform::DictionaryFeatureProvider({{"a", source}}), "b", "c"));
  ANEOptimizer::prefetchToNeuralEngine(*platform::MultiArray::make({0}, MLDataType::Float32));
}

}  // namespace
}  // namespace auralith
