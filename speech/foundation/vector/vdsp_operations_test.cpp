#include "speech/foundation/vector/vdsp_operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "speech/foundation/testing/log_capture.h"
#include "speech/foundation/vector/system_info.h"
#include "tests/support/alone.h"

namespace auralith {
namespace {

TEST(VDSPOperationsTest, VectorHelpers) {
  auto n = VDSPOperations::l2Normalize({3, 4});
  EXPECT_FLOAT_EQ(n[0], 0.6f);
  EXPECT_FLOAT_EQ(n[1], 0.8f);
  EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
  EXPECT_EQ(VDSPOperations::logSumExp({}), -INFINITY);
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({0, 0}), std::log(2.f));
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({1000, 1000}), 1000 + std::log(2.f));
  EXPECT_EQ(VDSPOperations::matrixVectorMultiply({{1, 2}, {3, 4}}, {1, 1}), (std::vector<float>{3, 7}));
  EXPECT_EQ(VDSPOperations::matrixVectorMultiply({{}, {}}, {}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(VDSPOperations::matrixVectorMultiply({}, {1}).empty());
}

TEST(VDSPOperationsTest, EncoderFrames) {
  struct Case {
    int64_t samples, frames;
  } cases[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {16000, 13}, {240000, 188}};
  for (const auto& c : cases) EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
}

TEST(SystemInfoTest, HostLineIsLoggedOnceAcrossThreads) {
  if (!::testing_support::aloneInProcess()) return;  // once per process: another test may have logged it
  testing::LogCapture log;
  const AppLogger logger("DownloadUtils");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { SystemInfo::logOnce(logger); });
  for (auto& t : threads) t.join();
  SystemInfo::logOnce(logger);
  const auto lines = log.matching("Host environment: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(", arch="), std::string::npos);
  EXPECT_NE(lines[0].find(", cores="), std::string::npos);
  EXPECT_NE(lines[0].find(", rosetta=false"), std::string::npos);
  EXPECT_GT(SystemInfo::currentResidentMemoryBytes().value_or(0), 0u);
  EXPECT_GE(SystemInfo::peakResidentMemoryBytes().value_or(0),
            SystemInfo::currentResidentMemoryBytes().value_or(0) / 2);
}

}  // namespace
}  // namespace auralith
