#include "speech/foundation/memory/ane_memory.h"

#include <gtest/gtest.h>

#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {
namespace {

using platform::MLDataType;

TEST(ANEMemoryTest, StridesAndAllocationSizes) {
  struct Case {
    std::vector<int64_t> shape;
    std::vector<int64_t> strides;
    size_t float32Bytes;
  } cases[] = {{{2, 10}, {16, 1}, 128}, {{3, 4, 20}, {128, 32, 1}, 1536},   {{7}, {1}, 64},
               {{1, 16}, {16, 1}, 64},  {{1, 240000}, {240000, 1}, 960000}, {{}, {}, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount(c.shape, MLDataType::Float32), c.float32Bytes);
    if (!c.shape.empty()) {
      auto a = ANEMemoryUtils::createAlignedArray(c.shape, MLDataType::Float32, true);
      EXPECT_TRUE(ANEMemoryUtils::isANEAligned(*a));
      EXPECT_EQ(a->strides(), c.strides);
      EXPECT_EQ(a->toFloats(), std::vector<float>(a->count(), 0.f));
    }
  }
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLDataType::Float16), 2u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLDataType::Float64), 8u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLDataType::Int32), 4u);
}

TEST(ANEMemoryTest, PooledBuffersAreReusedWhileTheShapeHolds) {
  ANEMemoryOptimizer optimizer;
  auto a = optimizer.getPooledBuffer("input", {1, 512}, MLDataType::Float32);
  a->at<float>({0, 0}) = 3;
  auto b = optimizer.getPooledBuffer("input", {1, 512}, MLDataType::Float32);
  EXPECT_EQ(a, b);
  auto c = optimizer.getPooledBuffer("input", {1, 256}, MLDataType::Float32);
  EXPECT_NE(a, c);
  EXPECT_EQ(c->at<float>({0, 0}), 0.f);
  EXPECT_EQ(optimizer.getPooledBuffer("input", {1, 256}, MLDataType::Float32), c);
  EXPECT_NE(optimizer.getPooledBuffer("input", {1, 256}, MLDataType::Float16), c);
  optimizer.clearBufferPool();
  EXPECT_NE(optimizer.getPooledBuffer("input", {1, 512}, MLDataType::Float32), a);
}

TEST(ANEMemoryTest, OptimizedCopyFillsWhatFits) {
  std::vector<float> values(100);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
  auto dst = platform::MultiArray::make({64}, MLDataType::Float32);
  ANEMemoryOptimizer::optimizedCopy(values, *dst, 10);
  auto out = dst->toFloats();
  EXPECT_EQ(out[9], 0.f);
  EXPECT_EQ(out[10], 1.f);
  EXPECT_EQ(out[63], 54.f);
  auto half = platform::MultiArray::make({64}, MLDataType::Float16);
  ANEMemoryOptimizer::optimizedCopy(values, *half, 0);
  EXPECT_EQ(half->toFloats(), std::vector<float>(64, 0.f));
}

TEST(ANEMemoryTest, ViewsShareMemoryAndStayInBounds) {
  ANEMemoryOptimizer optimizer;
  auto source = optimizer.createAlignedArray({2, 256}, MLDataType::Float32);
  auto row = optimizer.createZeroCopyView(source, {256}, 256);
  row->at<float>({5}) = 7;
  EXPECT_EQ(source->at<float>({1, 5}), 7.f);
  EXPECT_THROW(
      {
        try {
          optimizer.createZeroCopyView(source, {256}, 257);
        } catch (const DiarizerError& e) {
          EXPECT_EQ(e.kind(), DiarizerError::Kind::invalidArrayBounds);
          EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
          throw;
        }
      },
      DiarizerError);
  // A [2, 10] view's padded rows reach element 26: fits in 32 elements from 0, not from 8.
  auto flat = optimizer.createAlignedArray({32}, MLDataType::Float32);
  EXPECT_NO_THROW(optimizer.createZeroCopyView(flat, {2, 10}, 0));
  EXPECT_THROW(optimizer.createZeroCopyView(flat, {2, 10}, 8), DiarizerError);
  EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(flat, 8, {2, 10}), ANEMemoryUtils::ANEMemoryError);
  // The view keeps its source's memory alive.
  auto view = ANEMemoryUtils::createZeroCopyView(flat, 4, {4});
  flat->at<float>({4}) = 9;
  flat.reset();
  EXPECT_EQ(view->at<float>({0}), 9.f);
}

TEST(ANEMemoryTest, FeatureProvidersChainAndBatch) {
  auto w = platform::MultiArray::make({1, 160000}, MLDataType::Float32);
  auto m = platform::MultiArray::make({1, 589}, MLDataType::Float32);
  auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({w, w, w}, {m, m});
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].featureNames(), (std::set<std::string>{"mask", "waveform"}));
  EXPECT_EQ(batch[1].featureValue("waveform"), w);
  platform::DictionaryFeatureProvider output({{"embedding", m}});
  EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "x"));
  auto chained = ZeroCopyDiarizerFeatureProvider::chain(output, "embedding", "input", {{"waveform", w}});
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->featureValue("input"), m);
  EXPECT_EQ(chained->featureValue("waveform"), w);
}

}  // namespace
}  // namespace auralith
