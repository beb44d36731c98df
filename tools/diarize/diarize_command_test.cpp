#include "tools/diarize/diarize_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace diarize {
namespace {

TEST(DiarizeCommandTest, Options) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    double value;
  } cases[] = {
      {"absent", {"diarize", "in", "out"}, 0.8},
      {"given", {"diarize", "in", "out", "--threshold", "0.5"}, 0.5},
      {"last argument", {"diarize", "in", "out", "--threshold"}, 0.8},
      {"followed by a word", {"diarize", "in", "out", "--threshold", "high"}, 0.8},
      {"leading blank", {"diarize", "in", "out", "--threshold", " 0.5"}, 0.8},
      {"empty", {"diarize", "in", "out", "--threshold", ""}, 0.8},
      {"trailing text", {"diarize", "in", "out", "--threshold", "0.5x"}, 0.8},
      {"first occurrence wins", {"diarize", "in", "out", "--threshold", "0.5", "--threshold", "0.9"}, 0.5},
      {"exponent", {"diarize", "in", "out", "--threshold", "5e-1"}, 0.5},
      {"hexadecimal", {"diarize", "in", "out", "--threshold", "0x1p-1"}, 0.5},
  };
  for (const auto& c : cases) EXPECT_EQ(opt(c.args, "threshold", 0.8), c.value) << c.name;
}

TEST(DiarizeCommandTest, ResultRanksSpeakersByTalkTime) {
  // S9 speaks first but less: the other is "S1".
  std::vector<auralith::TimedSpeakerSegment> segments = {
      {"S2", {}, 4.0f, 10.0f, 1}, {"S9", {}, 0.0f, 2.5f, 1}, {"S2", {}, 12.25f, 13.0f, 1}};
  auto result = buildResult(segments, 240008, "talk.m4a", 1234);
  EXPECT_EQ(result["version"], 1);
  EXPECT_EQ(result["source"], "talk.m4a");
  EXPECT_EQ(result["durationMs"], 15001);  // 240008 ÷ 16 = 15000.5, halves away from zero
  EXPECT_EQ(result["speakers"], 2);
  EXPECT_EQ(result["segments"], nlohmann::json::parse(R"([[0,2500,"S2"],[4000,10000,"S1"],[12250,13000,"S1"]])"));
  EXPECT_EQ(result["talk"], nlohmann::json::parse(R"({"S1":6750,"S2":2500})"));
  EXPECT_EQ(result["ms"], 1234);

  auto empty = buildResult({}, 16000, "x.wav", 5);
  EXPECT_EQ(empty["speakers"], 0);
  EXPECT_TRUE(empty["segments"].empty());
  EXPECT_TRUE(empty["talk"].empty() && empty["talk"].is_object());
}

}  // namespace
}  // namespace diarize
