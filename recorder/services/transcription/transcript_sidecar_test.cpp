#include "recorder/services/transcription/transcript_sidecar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

TEST(TranscriptSidecarTest, WritesSortedKeysAndReadsBackEveryText) {
  testing_support::TempDir dir("orvanta-sidecar");
  const std::string tricky = "say \"hi\" \\ now\x01\n\xC3\xA9";
  TranscriptSidecar sidecar{.durationMs = 2500, .words = {{tricky, 10, 400, 205, 0.95f}, {"two", 500, 900, 700, 1.0f}}};
  const auto file = dir.path() / "Take_x_transcript.json";
  sidecar.write(file);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  const std::string s = text.str();

  // Ascending keys at both levels, every key written.
  const char* order[] = {"\"aligned\"",    "\"appliedOffsetMs\"", "\"durationMs\"", "\"model\"",
                         "\"source\"",     "\"timeBase\"",        "\"version\"",    "\"words\"",
                         "\"confidence\"", "\"endMs\"",           "\"startMs\"",    "\"text\"",
                         "\"timestampMs\""};
  size_t at = 0;
  for (const char* key : order) {
    const size_t found = s.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(s.find("\n  \"aligned\": false"), std::string::npos) << "pretty-printed, one key per line";
  EXPECT_NE(s.find("\"confidence\": 0.95,"), std::string::npos) << "single-precision confidences keep their short form";

  const auto j = nlohmann::json::parse(s);
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["source"], "parakeet");
  EXPECT_EQ(j["model"], "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(j["timeBase"], "screenFile");
  EXPECT_EQ(j["durationMs"], 2500);
  EXPECT_EQ(j["appliedOffsetMs"], 0);
  EXPECT_EQ(j["words"][0]["text"], tricky);
  EXPECT_EQ(j["words"][0]["timestampMs"], 205);
  EXPECT_EQ(j["words"].size(), 2u);
}

TEST(TranscriptSidecarTest, AnEmptyTranscriptAndAWordJsonCannotHold) {
  EXPECT_EQ(nlohmann::json::parse(TranscriptSidecar{}.encoded())["words"], nlohmann::json::array());
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    TranscriptSidecar s{.words = {{"x", 0, 1, 0, bad}}};
    EXPECT_THROW(s.encoded(), std::invalid_argument);
    testing_support::TempDir dir("orvanta-sidecar");
    EXPECT_THROW(s.write(dir.path() / "t.json"), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.json"));
  }
}

}  // namespace
}  // namespace recorder
