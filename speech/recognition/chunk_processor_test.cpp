#include "speech/recognition/chunk_processor.h"

#include <gtest/gtest.h>

namespace auralith {
namespace {

using Token = ChunkProcessor::Token;

ChunkProcessor processor() { return ChunkProcessor({}, AppLogger("ChunkProcessor"), 16000, 2.0); }

TEST(ChunkProcessorTest, Geometry) {
  struct Case {
    int64_t total;
    std::vector<ChunkProcessor::Chunk> chunks;
  } cases[] = {
      {240001, {{0, 239840, 0, false}, {207840, 32161, 162, true}}},
      {480000, {{0, 239840, 0, false}, {207840, 239840, 162, false}, {415680, 64320, 324, true}}},
      {239840, {{0, 239840, 0, true}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const auto got = processor().chunks(c.total);
    ASSERT_EQ(got.size(), c.chunks.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.chunks[i].start);
      EXPECT_EQ(got[i].length, c.chunks[i].length);
      EXPECT_EQ(got[i].globalFrameOffset, c.chunks[i].globalFrameOffset);
      EXPECT_EQ(got[i].isLast, c.chunks[i].isLast);
    }
  }
  EXPECT_EQ(processor().strideSamples(), 207840);
  EXPECT_EQ(ChunkProcessor({}, AppLogger("x"), 16000, 100).overlapSamples(), 119920);
}

TEST(ChunkProcessorTest, MergingNeighbouringChunks) {
  // Frames are 0.08 s; the overlap is 2 s and the match tolerance 1 s.
  struct Case {
    const char* label;
    std::vector<Token> left, right, merged;
  } cases[] = {
      {"no overlap in time: concatenation",
       {{1, 10, .5f}, {2, 20, .5f}},
       {{3, 21, .5f}},
       {{1, 10, .5f}, {2, 20, .5f}, {3, 21, .5f}}},
      {"two tokens both found, 0.5 s apart: the left copies",
       {{1, 10, .1f}, {7, 100, .2f}, {8, 110, .3f}},
       {{7, 106, .8f}, {8, 116, .9f}, {9, 130, .5f}},
       {{1, 10, .1f}, {7, 100, .2f}, {8, 110, .3f}, {9, 130, .5f}}},
      {"1.04 s apart do not match: the cut-off decides",
       {{7, 100, .2f}, {8, 105, .3f}},
       {{6, 95, .8f}, {7, 113, .8f}, {8, 118, .9f}},
       {{7, 100, .2f}, {7, 113, .8f}, {8, 118, .9f}}},
      {"one candidate on a side: a token at the cut-off is kept twice",
       {{5, 50, .5f}},
       {{4, 49, .6f}, {5, 50, .6f}},
       {{5, 50, .5f}, {5, 50, .6f}}},
      {"a single contiguous match covering half the left candidates",
       {{7, 100, .2f}, {1, 102, .1f}, {8, 105, .3f}},
       {{7, 100, .8f}, {2, 101, .1f}, {3, 102, .1f}, {8, 105, .9f}},
       {{7, 100, .2f}, {2, 101, .1f}, {3, 102, .1f}, {8, 105, .9f}}},
      {"common subsequence; gaps take the longer side",
       {{7, 100, .2f}, {1, 102, .1f}, {8, 105, .3f}, {0, 107, .1f}},
       {{7, 100, .8f}, {2, 101, .1f}, {3, 102, .1f}, {8, 105, .9f}},
       {{7, 100, .2f}, {2, 101, .1f}, {3, 102, .1f}, {8, 105, .3f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(processor().mergeChunks(c.left, c.right), c.merged);
  }
}

}  // namespace
}  // namespace auralith
