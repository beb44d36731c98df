#include "speech/diarization/streaming/embedding/embedding_extractor.h"

#include <gtest/gtest.h>

#include <numeric>

#include "speech/diarization/streaming/testing/scripted_models.h"

namespace auralith {
namespace {

std::vector<float> ramp(size_t n, float start = 1) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(EmbeddingExtractorTest, SkipsQuietSpeakersAndRunsTheOthers) {
  auto probe = streaming_testing::embeddingModel(std::vector<float>(256, 0.25f));
  EmbeddingExtractor extractor(probe.model);
  std::vector<float> audio(160000, 0.1f);
  std::vector<float> loud(589, 0), quiet(589, 0), silent(589, 0);
  std::fill(loud.begin(), loud.begin() + 20, 1.0f);
  std::fill(quiet.begin(), quiet.begin() + 5, 1.0f);
  auto out = extractor.getEmbeddings(audio.data(), audio.size(), {loud, quiet, loud}, 10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(probe.masks->size(), 2u);
  EXPECT_EQ(out[0], std::vector<float>(256, 0.25f));
  EXPECT_EQ(out[1], std::vector<float>(256, 0.0f));
  // A full window is the waveform itself and the mask unrepeated.
  EXPECT_EQ(probe.waveforms->at(0), audio);
  EXPECT_EQ(probe.masks->at(0), loud);

  // Threshold 0: an all-zero mask still runs the model.
  probe.masks->clear();
  extractor.getEmbeddings(audio.data(), audio.size(), {silent}, 0);
  EXPECT_EQ(probe.masks->size(), 1u);
  EXPECT_TRUE(extractor.getEmbeddings(audio.data(), audio.size(), {}, 0).empty());
}

TEST(EmbeddingExtractorTest, ShortAudioRepeatsTheWaveformAndTheCoveredMask) {
  auto probe = streaming_testing::embeddingModel(std::vector<float>(256, 1));
  EmbeddingExtractor extractor(probe.model);
  const auto audio = ramp(40000);
  const auto mask = ramp(589);
  extractor.getEmbeddings(audio.data(), audio.size(), {mask}, 0);
  const auto& wave = probe.waveforms->at(0);
  for (size_t i : {0u, 39999u, 40000u, 123456u, 159999u}) EXPECT_EQ(wave[i], audio[i % 40000]) << i;
  const auto& seen = probe.masks->at(0);
  ASSERT_EQ(seen.size(), 589u);
  for (size_t i = 0; i < 589; ++i) ASSERT_EQ(seen[i], mask[i % 147]) << i;  // K = (589·40000 + 80000) / 160000
}

// Masks of other lengths than the first, and audio longer than the window, stay within the
// model's mask row: nothing is read or written past either.
TEST(EmbeddingExtractorTest, MaskCopiesStayWithinTheirBounds) {
  auto probe = streaming_testing::embeddingModel(std::vector<float>(256, 1));
  EmbeddingExtractor extractor(probe.model);
  const auto longAudio = ramp(200000);
  const auto first = ramp(100), longer = ramp(300, 1000), shorter = ramp(40, 5000);
  auto out = extractor.getEmbeddings(longAudio.data(), longAudio.size(), {first, longer, shorter}, 0);
  ASSERT_EQ(out.size(), 3u);
  ASSERT_EQ(probe.masks->size(), 3u);
  EXPECT_EQ(probe.masks->at(0), first);
  EXPECT_EQ(probe.masks->at(1), std::vector<float>(longer.begin(), longer.begin() + 100));
  auto expected = shorter;
  expected.resize(100, 0.0f);
  EXPECT_EQ(probe.masks->at(2), expected);
  EXPECT_EQ(probe.waveforms->at(0), std::vector<float>(longAudio.begin(), longAudio.begin() + 160000));
}

TEST(EmbeddingExtractorTest, AModelWithoutEmbeddingOutputGivesZeros) {
  auto model = std::make_shared<diarizer_testing::ScriptedModel>(
      std::vector<platform::FeatureDescription>{}, std::vector<platform::FeatureDescription>{},
      [](const platform::FeatureProvider&) { return platform::DictionaryFeatureProvider(); });
  EmbeddingExtractor extractor(model);
  std::vector<float> audio(1000, 0.2f);
  auto out = extractor.getEmbeddings(audio.data(), audio.size(), {std::vector<float>(589, 1)}, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
}

}  // namespace
}  // namespace auralith
