#include "speech/diarization/offline/reconstruction/offline_reconstruction.h"

#include <gtest/gtest.h>

namespace auralith {
namespace {

using Segments = std::vector<TimedSpeakerSegment>;

struct Span {
  std::string speaker;
  float start, end;
  bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << s.speaker << "[" << s.start << ", " << s.end << "]";
}

std::vector<Span> spans(const Segments& segments) {
  std::vector<Span> out;
  for (const auto& s : segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
  return out;
}

TimedSpeakerSegment seg(const char* speaker, float start, float end, float quality = 1) {
  return TimedSpeakerSegment(speaker, {}, start, end, quality);
}

// One chunk per entry: frames of weights for three local speakers.
SegmentationOutput segmentation(std::vector<FloatMatrix> chunks, std::vector<double> offsets, double fd) {
  SegmentationOutput s;
  s.numChunks = static_cast<int64_t>(chunks.size());
  s.numFrames = chunks.empty() ? 0 : static_cast<int64_t>(chunks[0].size());
  s.numSpeakers = 3;
  s.speakerWeights = std::move(chunks);
  s.chunkOffsets = std::move(offsets);
  s.frameDuration = fd;
  return s;
}

FloatMatrix frames(int count, std::vector<float> row) { return FloatMatrix(count, row); }

OfflineDiarizerConfig loose() {
  auto c = OfflineDiarizerConfig::defaultConfig();
  c.embedding.minSegmentDurationSeconds = 0;
  c.postProcessing.minGapDurationSeconds = 0;
  return c;
}

TEST(OfflineReconstructionTest, DegenerateInputsGiveNothing) {
  OfflineReconstruction r(OfflineDiarizerConfig::defaultConfig());
  EXPECT_TRUE(r.buildSegments(segmentation({frames(10, {1, 0, 0})}, {0}, 0), {{0}}, {{1}}).empty());
  EXPECT_TRUE(r.buildSegments(segmentation({}, {}, 0.1), {}, {{1}}).empty());
}

TEST(OfflineReconstructionTest, RunsOnTheGlobalGrid) {
  OfflineReconstruction r(loose());
  // Cluster 0 active on frames 10 … 99 with fd = 0.02: S1 from 0.2 s to 2.0 s.
  FloatMatrix w = frames(120, {0, 0, 0});
  for (int f = 10; f < 100; ++f) w[f] = {1, 0, 0};
  auto out = r.buildSegments(segmentation({w}, {0}, 0.02), {{0, -2, -2}}, {{1, 0}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].speakerId, "S1");
  EXPECT_NEAR(out[0].startTimeSeconds, 0.2, 1e-6);
  EXPECT_NEAR(out[0].endTimeSeconds, 2.0, 1e-6);
  EXPECT_FLOAT_EQ(out[0].qualityScore, 1.0f);
  EXPECT_EQ(out[0].embedding, (std::vector<float>{1, 0}));
}

TEST(OfflineReconstructionTest, SpeakerCountPerFrame) {
  auto config = loose();
  config.embedding.excludeOverlap = false;
  OfflineReconstruction r(config);
  struct Case {
    const char* name;
    std::vector<float> row;
    std::vector<int64_t> assigned;
    std::vector<std::string> speakers;
  } cases[] = {
      {"activity 1.5: two speakers", {0.9f, 0.6f, 0}, {0, 1, -2}, {"S1", "S2"}},
      {"activity 2.5: two (ties to even)", {1, 1, 0.5f}, {0, 1, 2}, {"S1", "S2"}},
      {"activity 0.4: nobody", {0.4f, 0, 0}, {0, -2, -2}, {}},
      {"two speakers, one positive sum: cluster 3 then 0", {1, 1, 0}, {3, -2, -2}, {"S1", "S4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = r.buildSegments(segmentation({frames(50, c.row)}, {0}, 0.1), {c.assigned}, {{1}, {1}, {1}, {1}});
    std::vector<std::string> speakers;
    for (const auto& s : out) speakers.push_back(s.speakerId);
    std::sort(speakers.begin(), speakers.end());
    EXPECT_EQ(speakers, c.speakers);
  }
}

TEST(OfflineReconstructionTest, OverlappingChunksAverageActivity) {
  // Two 10-frame chunks overlapping by 5 frames; the first says speaker active, the second
  // silent: frames 5 … 9 average to 0.5 → 0 speakers (ties to even), so S1 covers frames 0 … 4.
  OfflineReconstruction r(loose());
  auto out = r.buildSegments(segmentation({frames(10, {1, 0, 0}), frames(10, {0, 0, 0})}, {0, 0.5}, 0.1),
                             {{0, -2, -2}, {0, -2, -2}}, {{1}});
  EXPECT_EQ(spans(out), (std::vector<Span>{{"S1", 0, 0.5f}}));
}

TEST(OfflineReconstructionTest, SegmentsEndAtTheAudioEnd) {
  // The last window is padded past the audio: an 18 s file's last 10 s window covers 8 … 18.2 s.
  // S1 talks to the window's end, S2 only in the padding.
  OfflineReconstruction r(loose());
  FloatMatrix w = frames(102, {1, 0, 0});
  for (int f = 100; f < 102; ++f) w[f] = {0, 1, 0};
  auto out = r.buildSegments(segmentation({w}, {8}, 0.1), {{0, 1, -2}}, {{1}, {1}}, 18.0);
  EXPECT_EQ(spans(out), (std::vector<Span>{{"S1", 8, 18}}));
}

TEST(OfflineReconstructionTest, MergeSanitizeAndOverlaps) {
  OfflineReconstruction community(OfflineDiarizerConfig::defaultConfig());
  struct Case {
    const char* name;
    Segments in;
    std::vector<Span> merged;
  } merges[] = {
      {"gap within 0.1", {seg("S2", 0, 5), seg("S2", 5.05f, 9)}, {{"S2", 0, 9}}},
      {"another speaker between",
       {seg("S2", 0, 5), seg("S1", 3, 8), seg("S2", 5.05f, 9)},
       {{"S2", 0, 5}, {"S1", 3, 8}, {"S2", 5.05f, 9}}},
  };
  for (const auto& c : merges) EXPECT_EQ(spans(OfflineReconstruction::mergeSegments(c.in, 0.1)), c.merged) << c.name;

  auto merged = OfflineReconstruction::mergeSegments({seg("S1", 0, 1, 1.0f), seg("S1", 1, 4, 0.2f)}, 0.1);
  EXPECT_NEAR(merged[0].qualityScore, (1.0 * 1 + 0.2 * 3) / 4, 1e-6);

  EXPECT_TRUE(community.sanitize({seg("S1", 0, 0.9f)}).empty());
  auto cut = community.sanitize({seg("S1", 0, 5), seg("S2", 4, 9, 1.0f)});
  EXPECT_EQ(spans(cut), (std::vector<Span>{{"S1", 0, 5}, {"S2", 5, 9}}));
  EXPECT_FLOAT_EQ(cut[1].qualityScore, 0.8f);
  EXPECT_EQ(spans(community.sanitize({seg("S1", 0, 5), seg("S2", 4, 5.5f)})), (std::vector<Span>{{"S1", 0, 5}}));
}

TEST(OfflineReconstructionTest, SpeakerDatabaseMeans) {
  auto db = OfflineReconstruction::buildSpeakerDatabase({TimedSpeakerSegment("S1", {1, 2}, 0, 1, 1),
                                                         TimedSpeakerSegment("S1", {3, 4}, 1, 2, 1),
                                                         TimedSpeakerSegment("S2", {5, 5}, 0, 1, 1)});
  EXPECT_EQ(db["S1"], (std::vector<float>{2, 3}));
  EXPECT_EQ(db["S2"], (std::vector<float>{5, 5}));
}

}  // namespace
}  // namespace auralith
