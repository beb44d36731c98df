#include "platform/capture/v4l2/frame_sequence.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(FrameSequenceTest, GapsInTheDriversNumbersAreFramesLost) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sequences;
    std::vector<int64_t> lost;
  } cases[] = {
      {"in order", {7, 8, 9}, {0, 0, 0}},
      {"two dropped, then one", {0, 3, 5}, {0, 2, 1}},
      {"across the counter's wrap", {0xfffffffeu, 0xffffffffu, 2}, {0, 0, 2}},
      {"never numbered", {0, 0, 0}, {0, 0, 0}},
      {"numbered again from the start", {40, 41, 0, 1}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSequence sequence;
    std::vector<int64_t> lost;
    for (uint32_t s : c.sequences) lost.push_back(sequence.gapBefore(s));
    EXPECT_EQ(lost, c.lost);
  }
}

}  // namespace
}  // namespace platform
