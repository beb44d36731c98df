#include "speech/diarization/streaming/pipeline/diarizer_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "speech/diarization/streaming/testing/scripted_models.h"
#include "speech/foundation/memory/diarizer_error.h"
#include "speech/foundation/testing/log_capture.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;
using diarizer_testing::voice;

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 12 s: voice A, B, A, B, three seconds each.
std::vector<float> twoVoices() { return concat({voice('A', 3), voice('B', 3), voice('A', 3), voice('B', 3)}); }

std::set<std::string> speakerIds(const DiarizationResult& r) {
  std::set<std::string> ids;
  for (const auto& s : r.segments) ids.insert(s.speakerId);
  return ids;
}

class GeneratedModels : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(diarizer_testing::makeStreamingModels(dir.path())); }
  DiarizerModels models() const {
    const auto folder = diarizer_testing::repositoryFolder(dir.path());
    return DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc");
  }
  // The generated models with the segmentation input of every run kept in `inputs`.
  DiarizerModels recordingModels(std::shared_ptr<std::vector<std::vector<float>>> inputs) const {
    auto m = models();
    auto real = m.segmentationModel;
    m.segmentationModel = std::make_shared<diarizer_testing::ScriptedModel>(
        real->inputs(), real->outputs(), [real, inputs](const platform::FeatureProvider& in) {
          inputs->push_back(in.featureValue("audio")->toFloats());
          return real->prediction(in);
        });
    return m;
  }
  testing_support::TempDir dir{"streaming-models"};
};

TEST_F(GeneratedModels, TwoVoicesBecomeTwoSpeakersAndAStoredSpeakerIsKnownLater) {
  DiarizerManager first;
  first.initialize(models());
  const auto audio = twoVoices();
  auto result = first.performCompleteDiarization(audio);
  EXPECT_EQ(speakerIds(result), (std::set<std::string>{"1", "2"}));
  // A, B, A in the first chunk (its last second of B is shorter than a segment), B in the second.
  ASSERT_EQ(result.segments.size(), 4u);
  // Voice A opens the buffer, voice B follows at 3 s; the second chunk starts at 10 s.
  EXPECT_EQ(result.segments[0].speakerId, "1");
  EXPECT_NEAR(result.segments[0].startTimeSeconds, 0.0, 0.05);
  EXPECT_EQ(result.segments[1].speakerId, "2");
  EXPECT_NEAR(result.segments[1].startTimeSeconds, 3.0, 0.1);
  EXPECT_EQ(result.segments.back().speakerId, "2");
  EXPECT_NEAR(result.segments.back().startTimeSeconds, 10.0, 0.05);
  for (const auto& s : result.segments) {
    EXPECT_EQ(s.embedding.size(), 256u);
    EXPECT_GT(s.qualityScore, 0);
  }
  EXPECT_FALSE(result.speakerDatabase.has_value());

  // Voice B saved, and met again by a new diarizer that loads it: the stored id comes back and no
  // new speaker is made.
  const auto saved = Speaker::toJson({first.speakerManager().getSpeaker("2")});
  DiarizerManager second;
  second.initialize(models());
  second.initializeKnownSpeakers(Speaker::listFromJson(saved));
  auto again = second.performCompleteDiarization(voice('B', 4));
  EXPECT_EQ(speakerIds(again), std::set<std::string>{"2"});
  EXPECT_EQ(second.speakerManager().speakerCount(), 1);

  // The same diarizer keeps its ids across calls too.
  auto later = first.performCompleteDiarization(voice('A', 2));
  EXPECT_EQ(speakerIds(later), std::set<std::string>{"1"});
  EXPECT_EQ(first.speakerManager().speakerCount(), 2);
}

TEST_F(GeneratedModels, TwentyFiveSecondsMakeThreeChunks) {
  auto inputs = std::make_shared<std::vector<std::vector<float>>>();
  DiarizerConfig config;
  config.debugMode = true;
  DiarizerManager diarizer(config);
  diarizer.initialize(recordingModels(inputs));
  const auto audio = voice('A', 25);
  auto result = diarizer.performCompleteDiarization(audio);
  ASSERT_EQ(inputs->size(), 3u);
  const auto& last = inputs->at(2);
  ASSERT_EQ(last.size(), 160000u);
  EXPECT_TRUE(std::equal(last.begin(), last.begin() + 80000, audio.begin() + 320000));
  EXPECT_TRUE(std::all_of(last.begin() + 80000, last.end(), [](float v) { return v == 0; }));
  ASSERT_EQ(result.segments.size(), 3u);
  const float starts[] = {0, 10, 20};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(result.segments[c].speakerId, "1");
    EXPECT_NEAR(result.segments[c].startTimeSeconds, starts[c], 1e-4);
  }
  EXPECT_NEAR(result.segments[0].endTimeSeconds, 589 * 0.016875, 1e-4);  // a run to the chunk's end
  ASSERT_TRUE(result.speakerDatabase.has_value());
  EXPECT_EQ(result.speakerDatabase->size(), 1u);
  ASSERT_TRUE(result.timings.has_value());
  EXPECT_GT(result.timings->segmentationSeconds, 0);
  EXPECT_GE(result.timings->modelCompilationSeconds, 0);

  // Shifted by atTime.
  DiarizerManager shifted;
  shifted.initialize(models());
  auto moved = shifted.performCompleteDiarization(audio, 16000, 100);
  ASSERT_EQ(moved.segments.size(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(moved.segments[c].startTimeSeconds, starts[c] + 100, 1e-4);
}

TEST_F(GeneratedModels, ChunkSettingsAndRefusals) {
  const auto audio = twoVoices();
  struct Case {
    float duration, overlap;
    size_t runs;
    const char* line;
  } cases[] = {
      {4.5f, 0, 3, nullptr},                                                      // 5 s chunks at 0, 5, 10
      {10.5f, 0, 2, "Chunk of 11 s clamped to the segmentation window of 10 s"},  // 11 s is clamped
      {10, 5, 3, nullptr},                                                        // chunks at 0, 5, 10
      {10, 12, 0, "Chunk overlap longer than the chunk: no chunk to diarize"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto inputs = std::make_shared<std::vector<std::vector<float>>>();
    DiarizerConfig config;
    config.chunkDuration = c.duration;
    config.chunkOverlap = c.overlap;
    DiarizerManager diarizer(config);
    diarizer.initialize(recordingModels(inputs));
    auto result = diarizer.performCompleteDiarization(audio);
    EXPECT_EQ(inputs->size(), c.runs) << c.duration << "/" << c.overlap;
    if (c.runs == 0) {
      EXPECT_TRUE(result.segments.empty());
    }
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
  }

  // A step of zero would never end; other sample rates would put every time wrong.
  struct Refusal {
    float duration, overlap;
    int rate;
    DiarizerError::Kind kind;
  } refusals[] = {{10, 10, 16000, DiarizerError::Kind::processingFailed},
                  {10.4f, 9.6f, 16000, DiarizerError::Kind::processingFailed},
                  {0.4f, 0, 16000, DiarizerError::Kind::processingFailed},
                  {10, 0, 44100, DiarizerError::Kind::invalidAudioData},
                  {10, 0, 8000, DiarizerError::Kind::invalidAudioData}};
  for (const auto& r : refusals) {
    DiarizerConfig config;
    config.chunkDuration = r.duration;
    config.chunkOverlap = r.overlap;
    DiarizerManager diarizer(config);
    diarizer.initialize(models());
    try {
      diarizer.performCompleteDiarization(audio, r.rate);
      ADD_FAILURE() << r.duration << "/" << r.overlap << " at " << r.rate;
    } catch (const DiarizerError& e) {
      EXPECT_EQ(e.kind(), r.kind);
    }
  }
}

TEST_F(GeneratedModels, EmptyAudioUseAfterCleanupAndAMissingExtractor) {
  DiarizerConfig config;
  config.debugMode = true;
  DiarizerManager diarizer(config);
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_THROW(diarizer.performCompleteDiarization(std::vector<float>{}), DiarizerError);
  diarizer.initialize(models());
  EXPECT_TRUE(diarizer.isAvailable());
  auto empty = diarizer.performCompleteDiarization(std::vector<float>{});
  EXPECT_TRUE(empty.segments.empty());
  ASSERT_TRUE(empty.timings.has_value());
  EXPECT_EQ(empty.timings->segmentationSeconds + empty.timings->embeddingExtractionSeconds +
                empty.timings->speakerClusteringSeconds,
            0);

  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_EQ(diarizer.segmentationModel(), nullptr);
  try {
    diarizer.performCompleteDiarization(voice('A', 2));
    ADD_FAILURE() << "ran after cleanup";
  } catch (const DiarizerError& e) {
    EXPECT_EQ(e.kind(), DiarizerError::Kind::notInitialized);
    EXPECT_STREQ(e.what(), "Diarization system not initialized. Call initialize() first.");
  }
  diarizer.initialize(models());
  diarizer.embeddingExtractor.reset();
  EXPECT_THROW(diarizer.performCompleteDiarization(voice('A', 2)), DiarizerError);
}

// Scripted models: local speaker 0 is active in the frames a test picks; the embedding model
// always answers with the same voice.
struct Scripted {
  explicit Scripted(std::function<int(int)> classOf, std::vector<float> embedding = streaming_vector())
      : probe(streaming_testing::embeddingModel(embedding)) {
    DiarizerModels models{streaming_testing::segmentationModel(std::move(classOf)), probe.model, 0};
    diarizer.initialize(models);
  }
  static std::vector<float> streaming_vector() {
    std::vector<float> v(256, 0.0f);
    v[0] = 5;
    return v;
  }
  DiarizationResult run() { return diarizer.performCompleteDiarization(std::vector<float>(160000, 0.1f)); }

  streaming_testing::EmbeddingProbe probe;
  DiarizerManager diarizer;
};

TEST(StreamingDiarizerLimitsTest, ActiveFrameAndSegmentLengthLimits) {
  {  // 10 active frames: not matched, no segment.
    testing::LogCapture log;
    Scripted s([](int f) { return f < 10 ? 1 : 0; });
    EXPECT_TRUE(s.run().segments.empty());
    EXPECT_EQ(s.diarizer.speakerManager().speakerCount(), 0);
    EXPECT_FALSE(log.contains("Audio segment too short"));
  }
  {  // 11 frames: matched with 0.185625 s of speech, too little for a new speaker.
    testing::LogCapture log;
    Scripted s([](int f) { return f < 11 ? 1 : 0; });
    EXPECT_TRUE(s.run().segments.empty());
    EXPECT_TRUE(log.contains("Audio segment too short (0.185625s) to create new speaker"));
  }
  {  // A known voice: a run of 59 frames gives no segment, a run of 60 frames one.
    Scripted s([](int f) { return f < 59 || (f >= 100 && f < 160) ? 1 : 0; });
    s.diarizer.initializeKnownSpeakers(
        {std::make_shared<Speaker>(std::string("1"), std::nullopt, Scripted::streaming_vector())});
    auto result = s.run();
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 1.6875f);
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, 2.7f);
    // Quality: 119 active frames over a run of 60, times min(|E| / 10, 1) = 0.5.
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore, 119.0f / 60 * 0.5f);
  }
}

TEST(StreamingDiarizerLimitsTest, OverlappedFramesCountForSegmentsButNotEmbeddings) {
  // Frames 0-29: speakers 0 and 1 together; 30-99: speaker 0 alone.
  Scripted s([](int f) { return f < 30 ? 4 : (f < 100 ? 1 : 0); });
  auto result = s.run();
  ASSERT_EQ(s.probe.masks->size(), 1u);  // speaker 1's mask is empty: no model run
  const auto& mask = s.probe.masks->at(0);
  EXPECT_TRUE(std::all_of(mask.begin(), mask.begin() + 30, [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(mask.begin() + 30, mask.begin() + 100, [](float v) { return v == 1; }));
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_EQ(result.segments[0].startTimeSeconds, 0.0f);
  EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, 100 * 0.016875f);
  EXPECT_EQ(s.diarizer.speakerManager().speakerCount(), 1);  // 100 frames make 1.6875 s: a new speaker

  // A voice whose embedding is all zeros gets no id and no segment.
  Scripted silent([](int f) { return f < 100 ? 1 : 0; }, std::vector<float>(256, 0.0f));
  EXPECT_TRUE(silent.run().segments.empty());
  EXPECT_EQ(silent.diarizer.speakerManager().speakerCount(), 0);
}

}  // namespace
}  // namespace auralith
