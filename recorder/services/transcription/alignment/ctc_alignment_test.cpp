#include <gtest/gtest.h>

#include <stdexcept>

#include "recorder/services/transcription/alignment/native_aligner.h"

namespace recorder {
namespace {

constexpr int C = NativeAligner::classCount;

int label(char c) { return c == '-' ? 0 : NativeAligner::labelIndex(c); }

// Log probabilities: each frame's favoured label (from `frames`, '-' for the blank) gets 0,
// every other label -5.
std::vector<float> emissionsFor(const std::string& frames) {
  std::vector<float> lp(frames.size() * C, -5.0f);
  for (size_t t = 0; t < frames.size(); ++t) lp[t * C + label(frames[t])] = 0.0f;
  return lp;
}

std::vector<int> tokensOf(const std::string& letters) {
  std::vector<int> t;
  for (char c : letters) t.push_back(label(c));
  return t;
}

std::string pathText(const std::vector<int>& path) {
  std::string s;
  for (int x : path) s += NativeAligner::labels[x];
  return s;
}

TEST(CtcAlignmentTest, ViterbiFindsTheForcedPath) {
  struct Case {
    const char* name;
    std::string frames;  // favoured label per frame; "" means a uniform frame count of `uniform`
    int uniform;
    std::string tokens;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"follows the emissions", "-hh-e-lll-l-oo", 0, "hello", "-hh-e-lll-l-oo"},
      {"a doubled letter needs a blank between: 5 frames are too few", "hello", 0, "hello", std::nullopt},
      {"6 frames are enough for hello", "hel-lo", 0, "hello", "hel-lo"},
      {"T = L + R forces every frame from the first token", "abc", 0, "abc", "abc"},
      {"fewer frames than tokens", "ab", 0, "abc", std::nullopt},
      {"no tokens", "ab", 0, "", std::nullopt},
      {"ties hold the token rather than advance", "", 4, "a", "aaaa"},
      {"against the emissions, the tokens still come out in order", "ba--", 0, "ab", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<float> lp =
        c.frames.empty() ? std::vector<float>(static_cast<size_t>(c.uniform) * C, 0.0f) : emissionsFor(c.frames);
    const int frames = c.frames.empty() ? c.uniform : static_cast<int>(c.frames.size());
    const auto path = NativeAligner::forcedAlign(lp, frames, tokensOf(c.tokens), 0);
    if (std::string(c.name).rfind("against", 0) == 0) {
      ASSERT_TRUE(path) << c.name;
      std::string letters;
      for (int x : *path)
        if (x != 0 && (letters.empty() || letters.back() != NativeAligner::labels[x]))
          letters += NativeAligner::labels[x];
      EXPECT_EQ(letters, "ab") << c.name;
      continue;
    }
    ASSERT_EQ(path.has_value(), c.path.has_value()) << c.name;
    if (path) {
      EXPECT_EQ(pathText(*path), *c.path) << c.name;
    }
  }
}

// Audio whose 320-sample (20 ms) frames carry a label index; the emission function reads it back.
struct Script {
  std::vector<float> samples;
  explicit Script(int frames) : samples(static_cast<size_t>(frames) * 320, 0.0f) {}
  void say(int frame, const std::string& letters) {
    for (size_t i = 0; i < letters.size(); ++i)
      std::fill_n(samples.begin() + (frame + static_cast<int>(i)) * 320, 320, static_cast<float>(label(letters[i])));
  }
  static NativeAligner::Emissions emissions(const std::vector<float>& audio) {
    NativeAligner::Emissions e;
    e.frames = static_cast<int>(audio.size() / 320);
    e.logProbs.assign(static_cast<size_t>(e.frames) * C, -5.0f);
    for (int t = 0; t < e.frames; ++t) e.logProbs[static_cast<size_t>(t) * C + static_cast<int>(audio[t * 320])] = 0.0f;
    return e;
  }
};

TranscriptWord word(const char* text, int64_t start, int64_t end) { return {text, start, end, (start + end) / 2, 0.5}; }

TEST(CtcAlignmentTest, WordsTakeTheTimesOfTheirLetters) {
  // 2 s of audio: "hi" spoken at 200-400 ms, "yo" at 1200-1400 ms; the recogniser was off.
  Script audio(100);
  audio.say(10, "hhhhhiiiii");
  audio.say(60, "yyyyyooooo");
  struct Case {
    const char* name;
    std::vector<TranscriptWord> in;
    std::vector<std::array<int64_t, 2>> expected;
  };
  const Case cases[] = {
      {"two segments (720 ms apart)", {word("hi", 100, 300), word("yo", 1020, 1100)}, {{200, 400}, {1200, 1400}}},
      {"one segment spanning the recording", {word("hi", 150, 300), word("yo", 500, 800)}, {{200, 400}, {1200, 1400}}},
      {"a word of punctuation only is clamped between its neighbours",
       {word("hi", 100, 300), word("\xE2\x80\x94", 250, 5000), word("yo", 1020, 1100)},
       {{200, 400}, {400, 1200}, {1200, 1400}}},
      {"an unaligned last word ends no later than the audio",
       {word("hi", 100, 300), word("yo", 1020, 1100), word("...", 1900, 2600)},
       {{200, 400}, {1200, 1400}, {1900, 2000}}},
  };
  for (const Case& c : cases) {
    const auto out = NativeAligner::align(c.in, audio.samples, &Script::emissions);
    ASSERT_EQ(out.size(), c.in.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].text, c.in[i].text) << c.name;
      EXPECT_EQ(out[i].startMs, c.expected[i][0]) << c.name << " word " << i;
      EXPECT_EQ(out[i].endMs, c.expected[i][1]) << c.name << " word " << i;
      EXPECT_EQ(out[i].timestampMs, (c.expected[i][0] + c.expected[i][1]) / 2) << c.name;
      EXPECT_EQ(out[i].confidence, 0.5);
    }
  }
}

TEST(CtcAlignmentTest, SegmentsCloseAtGapsSentenceEndsAndSpans) {
  // The emission function records the windows it is asked for.
  std::vector<size_t> windows;
  const std::vector<float> silence(16 * 30000, 0.0f);
  auto record = [&](const std::vector<float>& audio) {
    windows.push_back(audio.size());
    return Script::emissions(audio);
  };
  struct Case {
    const char* name;
    std::vector<TranscriptWord> words;
    size_t segments;
  };
  const Case cases[] = {
      {"600 ms apart: one segment", {word("a", 0, 100), word("b", 700, 800)}, 1},
      {"700 ms apart: two", {word("a", 0, 100), word("b", 800, 900)}, 2},
      {"a question closes once it spans over 4 s",
       {word("a", 0, 2000), word("so?", 2100, 4100), word("b", 4200, 4300)},
       2},
      {"a question within 4 s does not", {word("a", 0, 2000), word("so?", 2100, 3900), word("b", 4000, 4100)}, 1},
      {"without sentence ends a segment grows to 20 s",
       {word("a", 0, 5000), word("b", 5100, 19000), word("c", 19100, 20500), word("d", 20600, 21000)},
       2},
  };
  for (const Case& c : cases) {
    windows.clear();
    NativeAligner::align(c.words, silence, record);
    EXPECT_EQ(windows.size(), c.segments) << c.name;
  }
}

TEST(CtcAlignmentTest, UnplaceableWordsKeepClampedTimes) {
  Script audio(100);
  audio.say(10, "hhhhhiiiii");
  // "hello" cannot fit in the 5 frames of a too-short emission: every word keeps its clamped times.
  auto fiveFrames = [](const std::vector<float>&) {
    NativeAligner::Emissions e;
    e.frames = 5;
    e.logProbs.assign(5 * C, 0.0f);
    return e;
  };
  auto out = NativeAligner::align({word("hello", 900, 1200), word("hi", 300, 500)}, audio.samples, fiveFrames);
  // The first word starts after the second: it is moved to the second's start with zero length.
  EXPECT_EQ(out[0].startMs, 300);
  EXPECT_EQ(out[0].endMs, 300);
  EXPECT_EQ(out[1].startMs, 300);
  EXPECT_EQ(out[1].endMs, 500);

  // Audio shorter than 400 samples is never aligned; a lone percent sign is ("PERCENT").
  EXPECT_EQ(NativeAligner::align({word("hi", 5, 10)}, std::vector<float>(399, 0.0f), &Script::emissions)[0].startMs, 5);
  Script percent(40);
  percent.say(5, "percent");
  const auto p = NativeAligner::align({word("%", 0, 10)}, percent.samples, &Script::emissions);
  EXPECT_EQ(p[0].startMs, 100);
  EXPECT_EQ(p[0].endMs, 240);
}

TEST(CtcAlignmentTest, EmissionErrorsReachTheCaller) {
  auto broken = [](const std::vector<float>&) -> NativeAligner::Emissions { throw std::runtime_error("model gone"); };
  EXPECT_THROW(NativeAligner::align({word("hi", 0, 100)}, std::vector<float>(16000, 0.0f), broken), std::runtime_error);
}

}  // namespace
}  // namespace recorder
