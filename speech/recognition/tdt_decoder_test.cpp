#include "speech/recognition/tdt_decoder.h"

#include <gtest/gtest.h>

#include "speech/recognition/testing_models.h"

namespace auralith {
namespace {

class TdtDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    decoder = platform::Model::load(testing::scriptedModelSet() / "Decoder.mlmodelc/model.onnx").release();
    joint = platform::Model::load(testing::scriptedModelSet() / "JointDecision.mlmodelc/model.onnx").release();
  }
  static void TearDownTestSuite() {
    delete decoder;
    delete joint;
  }
  TdtHypothesis decode(const std::vector<int>& codes, TdtDecoderState& state, int actualFrames = -1, bool last = false,
                       int adjustment = 0, TdtConfig tdt = TdtConfig::defaultConfig(), int offset = 0,
                       bool hiddenFirst = true, int sequenceLength = -1) {
    ASRConfig config;
    config.tdtConfig = std::move(tdt);
    const int n = static_cast<int>(codes.size());
    return TdtDecoderV3(config).decodeWithTimings(
        testing::scriptedEncoderOutput(codes, hiddenFirst), sequenceLength < 0 ? n : sequenceLength,
        actualFrames < 0 ? n : actualFrames, *decoder, *joint, state, adjustment, last, offset);
  }
  static platform::Model* decoder;
  static platform::Model* joint;
};
platform::Model* TdtDecoderTest::decoder = nullptr;
platform::Model* TdtDecoderTest::joint = nullptr;

TEST_F(TdtDecoderTest, TokensBlanksAndDurations) {
  struct Case {
    const char* label;
    std::vector<int> codes;
    TdtConfig tdt;
    std::vector<int> tokens, timestamps;
  } cases[] = {
      {"words between blanks", {1, 0, 2, 3, 0, 0}, TdtConfig::defaultConfig(), {101, 102, 103}, {0, 2, 3}},
      {"a token of duration 0 stays on its frame", {4, 0, 2, 0}, TdtConfig::defaultConfig(), {104, 102}, {0, 2}},
      {"a duration of 4 frames jumps", {11, 2, 2, 2, 2, 0, 0}, TdtConfig::defaultConfig(), {109, 102}, {0, 4}},
      {"a blank whose bin maps to 0 advances one frame",
       {1, 0, 2, 0},
       [] {
         TdtConfig c;
         c.durationBins = {1, 0, 2, 3, 4};
         return c;
       }(),
       {101, 102},
       {0, 2}},
      {"one symbol per step forces time on",
       {1, 2, 3, 0, 0, 0},
       [] {
         TdtConfig c;
         c.maxSymbolsPerStep = 1;
         return c;
       }(),
       {101, 103},
       {0, 2}},
      {"a token on the last frame is dropped by the main loop", {0, 0, 0, 1}, TdtConfig::defaultConfig(), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto state = TdtDecoderState::make();
    auto h = decode(c.codes, state, -1, false, 0, c.tdt);
    EXPECT_EQ(h.ySequence, c.tokens);
    EXPECT_EQ(h.timestamps, c.timestamps);
    EXPECT_TRUE(h.tokenDurations.empty());
    EXPECT_EQ(h.tokenConfidences.size(), h.ySequence.size());
  }
}

TEST_F(TdtDecoderTest, StateIsSharedAdvancedAndHandedBack) {
  auto state = TdtDecoderState::make();
  auto h = decode({1, 0, 2, 3, 0, 0}, state, -1, false, 0, TdtConfig::defaultConfig(), 100);
  EXPECT_EQ(h.timestamps, (std::vector<int>{100, 102, 103}));
  // Priming and three emissions ran the prediction network four times, in place (h_out = h_in + 1).
  EXPECT_EQ(state.hiddenState->value(0), 4.0);
  EXPECT_EQ(h.decState->hiddenState, state.hiddenState);
  EXPECT_EQ(state.lastToken, 103);
  EXPECT_EQ(h.lastToken, 103);
  EXPECT_EQ(state.timeJump, 0);         // the loop ended at t = L
  EXPECT_FALSE(state.predictorOutput);  // the value the call began with
  EXPECT_NEAR(h.score, 0.95f + 0.9f + 0.85f, 1e-5);
}

TEST_F(TdtDecoderTest, StartIndexFromTheCarriedTimeJump) {
  struct Case {
    std::optional<int> timeJump;
    int adjustment;
    int length;
    std::optional<int> firstTimestamp;
  } cases[] = {{0, 0, 40, 25}, {3, -2, 40, 1}, {-5, 0, 40, 0}, {std::nullopt, 2, 40, 2}, {0, 0, 20, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.timeJump.value_or(-99) << " " << c.adjustment);
    auto state = TdtDecoderState::make();
    state.lastToken = 5;  // no priming
    state.timeJump = c.timeJump;
    auto h = decode(std::vector<int>(c.length, 2), state, -1, false, c.adjustment);
    if (c.firstTimestamp) {
      ASSERT_FALSE(h.timestamps.empty());
      EXPECT_EQ(h.timestamps[0], *c.firstTimestamp);
    } else {
      EXPECT_TRUE(h.ySequence.empty());
      EXPECT_EQ(state.timeJump, c.timeJump);  // untouched
      EXPECT_EQ(state.hiddenState->value(0), 0.0);
    }
  }
  auto state = TdtDecoderState::make();
  EXPECT_TRUE(decode({1, 1}, state, -1, false, 0, TdtConfig::defaultConfig(), 0, true, 1).ySequence.empty());
  EXPECT_EQ(state.hiddenState->value(0), 0.0);
}

TEST_F(TdtDecoderTest, OnlyRealFramesAreDecoded) {
  std::vector<int> codes(188, 0);
  codes[11] = 1;
  codes[13] = 2;
  auto state = TdtDecoderState::make();
  auto h = decode(codes, state, 13);
  EXPECT_EQ(h.ySequence, (std::vector<int>{101}));
}

TEST_F(TdtDecoderTest, SymbolLimitsForceTimeAndCapTokens) {
  auto state = TdtDecoderState::make();
  auto h = decode({10, 10, 10}, state);  // a new token at every call, never advancing
  ASSERT_EQ(h.ySequence.size(), 150u);
  EXPECT_EQ(std::count(h.timestamps.begin(), h.timestamps.end(), 0), 10);
  EXPECT_EQ(std::count(h.timestamps.begin(), h.timestamps.end(), 1), 10);
  EXPECT_EQ(std::count(h.timestamps.begin(), h.timestamps.end(), 2), 130);  // never past the last frame
  EXPECT_EQ(h.ySequence[0], 200);
  EXPECT_EQ(h.ySequence[1], 201);
}

TEST_F(TdtDecoderTest, ConfidencesAreFiniteAndInUnitRange) {
  auto state = TdtDecoderState::make();
  auto h = decode({5, 0, 6, 0, 7, 8, 0, 0}, state);
  EXPECT_EQ(h.ySequence, (std::vector<int>{105, 106, 107, 108}));
  EXPECT_EQ(h.tokenConfidences, (std::vector<float>{0, 0, 1, 0}));  // NaN, infinity, 1.3, -0.2
}

TEST_F(TdtDecoderTest, LastChunkPassProbesTheFinalFrames) {
  auto state = TdtDecoderState::make();
  auto h = decode({0, 0, 0, 1}, state, -1, true);
  EXPECT_EQ(h.ySequence, (std::vector<int>{101}));
  EXPECT_EQ(h.timestamps, (std::vector<int>{3}));
  EXPECT_FALSE(state.timeJump);
  auto burst = TdtDecoderState::make();
  // Three real frames of four: the pass probes frames 3, 2, 1, 3, 2, 1, … and frame 3 always
  // gives a new token, so ten joint calls emit four tokens, each at the last real frame.
  auto b = decode({0, 0, 0, 10}, burst, 3, true);
  EXPECT_EQ(b.ySequence, (std::vector<int>{200, 201, 202, 203}));
  EXPECT_EQ(b.timestamps, (std::vector<int>{2, 2, 2, 2}));
}

TEST_F(TdtDecoderTest, EitherEncoderLayoutDecodesAlike) {
  std::vector<int> codes(188, 0);
  codes[3] = 1, codes[50] = 2, codes[51] = 3, codes[120] = 4;
  auto a = TdtDecoderState::make(), b = TdtDecoderState::make();
  auto first = decode(codes, a, -1, false, 0, TdtConfig::defaultConfig(), 0, true);
  auto second = decode(codes, b, -1, false, 0, TdtConfig::defaultConfig(), 0, false);
  EXPECT_EQ(first.ySequence, (std::vector<int>{101, 102, 103, 104}));
  EXPECT_EQ(first.ySequence, second.ySequence);
  EXPECT_EQ(first.timestamps, second.timestamps);
}

TEST_F(TdtDecoderTest, ErrorTexts) {
  auto state = TdtDecoderState::make();
  try {
    decode({12, 0}, state);
    ADD_FAILURE() << "no error";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "ASR processing failed: Duration bin index out of range: 5");
  }
  struct Case {
    std::vector<int64_t> shape;
    platform::MLDataType type;
    int valid;
    const char* text;
  } cases[] = {
      {{1, 1024}, platform::MLDataType::Float32, 1, "ASR processing failed: Invalid encoder output shape: [1, 1024]"},
      {{2, 1024, 3}, platform::MLDataType::Float32, 3, "ASR processing failed: Unsupported batch dimension: 2"},
      {{1, 512, 3},
       platform::MLDataType::Float32,
       3,
       "ASR processing failed: Encoder hidden size mismatch: [1, 512, 3]"},
      {{1, 1024, 3}, platform::MLDataType::Float32, 0, "ASR processing failed: Encoder output has no frames"},
      {{1, 1024, 3},
       platform::MLDataType::Float16,
       3,
       "ASR processing failed: Unsupported encoder output type: float16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      EncoderFrameView(platform::MultiArray::make(c.shape, c.type), c.valid);
      ADD_FAILURE() << "no error";
    } catch (const ASRError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EncoderFrameView view(testing::scriptedEncoderOutput({1, 2}), 2);
  std::vector<float> frame(1024);
  EXPECT_THROW(view.copyFrame(2, frame.data(), 1), ASRError);
  auto wrong = platform::MultiArray::make({1, 640, 2}, platform::MLDataType::Float32);
  try {
    TdtDecoderV3::populatePreparedDecoderProjection(
        *platform::MultiArray::make({1, 1, 640}, platform::MLDataType::Float32), *wrong);
    ADD_FAILURE() << "no error";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "ASR processing failed: Prepared decoder step shape mismatch: 1x640x2");
  }
}

}  // namespace
}  // namespace auralith
