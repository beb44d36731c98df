#include "speech/diarization/offline/embedding/offline_embedding_extractor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/models/plda_parameters.h"
#include "speech/diarization/offline/segmentation/offline_segmentation_processor.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

using diarizer_testing::RecordingModel;
using diarizer_testing::voice;
using ModelRef = std::shared_ptr<const platform::Model>;

// The generated models, each wrapped to note its predictions in one journal ("F" FBANK,
// "E" embedding, "P" PLDA, "S" segmentation).
struct Models {
  std::shared_ptr<std::string> journal = std::make_shared<std::string>();
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  ModelRef segmentation, fbank, embedding, plda;
  std::vector<double> psi;

  explicit Models(const std::filesystem::path& dir) {
    const auto repo = diarizer_testing::repositoryFolder(dir);
    auto load = [&](const char* bundle, char tag) -> ModelRef {
      return std::make_shared<RecordingModel>(platform::Model::load(repo / bundle / "model.onnx"), tag, journal, lock);
    };
    segmentation = load("Segmentation.mlmodelc", 'S');
    fbank = load("FBank.mlmodelc", 'F');
    embedding = load("Embedding.mlmodelc", 'E');
    plda = load("PldaRho.mlmodelc", 'P');
    psi = loadPLDAPsi(repo);
  }
  OfflineEmbeddingExtractor extractor(const OfflineDiarizerConfig& config = OfflineDiarizerConfig::defaultConfig()) {
    return OfflineEmbeddingExtractor(fbank, embedding, PLDATransform(plda, psi), config);
  }
  std::string take() {
    std::lock_guard guard(*lock);
    return std::exchange(*journal, {});
  }
};

class EmbeddingExtractorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir("diarize-embedding");
    ASSERT_TRUE(diarizer_testing::makeModels(dir_->path()));
  }
  static void TearDownTestSuite() { delete dir_; }
  static testing_support::TempDir* dir_;
};
testing_support::TempDir* EmbeddingExtractorTest::dir_ = nullptr;

// `chunks` windows of 589 frames, 2 s apart; `weights` gives each frame's three local weights.
SegmentationOutput segmentation(int64_t chunks,
                                const std::function<std::vector<float>(int64_t chunk, int f)>& weights) {
  SegmentationOutput s;
  s.numChunks = chunks, s.numFrames = 589, s.numSpeakers = 3, s.frameDuration = 10.0 / 589;
  for (int64_t k = 0; k < chunks; ++k) {
    s.chunkOffsets.push_back(2.0 * static_cast<double>(k));
    FloatMatrix m;
    for (int f = 0; f < 589; ++f) m.push_back(weights(k, f));
    s.speakerWeights.push_back(std::move(m));
  }
  return s;
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i], na += a[i] * a[i], nb += b[i] * b[i];
  return dot / std::sqrt(na * nb);
}

TEST_F(EmbeddingExtractorTest, ModelContract) {
  Models models(dir_->path());
  auto extractor = models.extractor();
  EXPECT_EQ(extractor.fbankInputShape(), (std::vector<int64_t>{1, 1, 160000}));
  EXPECT_EQ(extractor.audioSampleCount(), 160000);
  EXPECT_EQ(extractor.weightInputShape(), (std::vector<int64_t>{1, 589}));
  EXPECT_EQ(extractor.weightFrameCount(), 589);
  EXPECT_EQ(extractor.modelBatchLimit(), 32);

  struct Case {
    const char* broken;
    const char* error;
  } cases[] = {
      {"fbank-output", "Processing failed: FBANK model missing `fbank_features` multiarray output"},
      {"embedding-weights", "Processing failed: Embedding model missing `weights` multiarray input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.broken);
    testing_support::TempDir broken("diarize-broken");
    ASSERT_TRUE(diarizer_testing::makeModels(broken.path(), c.broken));
    try {
      Models(broken.path()).extractor();
      ADD_FAILURE() << "constructed";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  testing_support::TempDir noRho("diarize-broken");
  ASSERT_TRUE(diarizer_testing::makeModels(noRho.path(), "plda-output"));
  Models withoutRho(noRho.path());
  try {
    withoutRho.extractor().extractEmbeddings(voice('A', 10), segmentation(1, [](int64_t, int) {
                                               return std::vector<float>{1, 0, 0};
                                             }));
    ADD_FAILURE() << "no error";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_STREQ(e.what(), "Processing failed: PldaRho model did not produce rho output");
  }
}

TEST_F(EmbeddingExtractorTest, FbankAndPldaBatches) {
  Models models(dir_->path());
  auto extractor = models.extractor();
  models.take();
  // 70 windows with one active speaker: FBANK batches of 32, 32 and 6, each followed by its
  // embeddings; PLDA (a warm-up and a batch) whenever 32 embeddings wait and once at the end.
  auto audio = voice('A', 150);
  auto out = extractor.extractEmbeddings(audio, segmentation(70, [](int64_t, int) {
                                           return std::vector<float>{1, 0, 0};
                                         }));
  auto repeat = [](char c, int n) { return std::string(n, c); };
  EXPECT_EQ(models.take(), "FE" + repeat('F', 32) + repeat('E', 32) + "PP" + repeat('F', 32) + repeat('E', 32) + "PP" +
                               repeat('F', 6) + repeat('E', 6) + "PP");
  ASSERT_EQ(out.size(), 70u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].chunkIndex, static_cast<int64_t>(i));
    EXPECT_EQ(out[i].embedding256.size(), 256u);
    EXPECT_EQ(out[i].rho128.size(), 128u);
  }
  EXPECT_EQ(extractor.lastRunStats().fbankBatches, 3);
  EXPECT_EQ(extractor.lastRunStats().pldaBatches, 3);

  // Batch size 1: every window and every embedding alone.
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.embedding.batchSize = 1;
  auto single = models.extractor(config);
  models.take();
  single.extractEmbeddings(audio, segmentation(2, [](int64_t, int) { return std::vector<float>{1, 0, 0}; }));
  EXPECT_EQ(models.take(),
            "FE"
            "FEPP"
            "FEPP");
}

TEST_F(EmbeddingExtractorTest, PldaTransform) {
  Models models(dir_->path());
  PLDATransform plda(models.plda, models.psi);
  std::vector<std::vector<float>> rows(33, std::vector<float>(256));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t k = 0; k < 256; ++k) rows[i][k] = std::sin(0.1f * static_cast<float>(i * 256 + k));
  models.take();
  EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
  EXPECT_EQ(models.take(), "");
  auto rho = plda.transform(rows);
  EXPECT_EQ(models.take(), "PPP");  // a warm-up, 32 rows, 1 row
  ASSERT_EQ(rho.size(), 33u);
  EXPECT_EQ(rho[32], plda.transform(rows[32]));  // input order kept
  EXPECT_NEAR(plda.score(rho[5], rho[5]), 1.0, 1e-12);

  rows.back().pop_back();
  models.take();
  try {
    plda.transform(rows);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_STREQ(e.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
  }
  EXPECT_EQ(models.take(), "");  // checked before any prediction
  try {
    plda.transform(std::vector<float>(100));
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_STREQ(e.what(), "Invalid configuration: Expected 256-dim embedding, got 100");
  }
  std::vector<double> a(128, 1.0), b(128, -1.0), zero(128, 0.0);
  EXPECT_DOUBLE_EQ(plda.score(a, b), -1);
  EXPECT_EQ(plda.score(a, zero), 0);
  EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0);
}

TEST_F(EmbeddingExtractorTest, MasksAndSpans) {
  Models models(dir_->path());
  auto extractor = models.extractor();
  // Speaker 0 speaks throughout, speaker 1 only together with it (frames 100 … 129), speaker 2
  // never: speaker 1's overlap-free mask is empty, so its full mask is a fallback.
  auto out = extractor.extractEmbeddings(voice('A', 10), segmentation(1, [](int64_t, int f) {
                                           return std::vector<float>{1, f >= 100 && f < 130 ? 1.0f : 0.0f, 0};
                                         }));
  ASSERT_EQ(out.size(), 2u);
  const auto& stats = extractor.lastRunStats();
  EXPECT_EQ(stats.evaluations, 3);
  EXPECT_EQ(stats.validMasks, 2);
  EXPECT_EQ(stats.fallbackMasks, 1);
  EXPECT_EQ(stats.emptyMasks, 1);
  EXPECT_EQ(out[0].speakerIndex, 0);
  EXPECT_EQ(out[0].frameWeights[110], 0.0f);  // overlapped frames left out
  EXPECT_EQ(out[1].speakerIndex, 1);
  EXPECT_EQ(out[1].startFrame, 100);
  EXPECT_EQ(out[1].endFrame, 129);
  EXPECT_DOUBLE_EQ(out[1].startTime, 100 * 10.0 / 589);
  EXPECT_DOUBLE_EQ(out[1].endTime, 130 * 10.0 / 589);

  // No chunks: nothing; a chunk past the end of the audio: skipped.
  EXPECT_TRUE(extractor.extractEmbeddings(voice('A', 1), SegmentationOutput{}).empty());
  auto late = segmentation(1, [](int64_t, int) { return std::vector<float>{1, 0, 0}; });
  late.chunkOffsets = {20};
  EXPECT_TRUE(extractor.extractEmbeddings(voice('A', 10), late).empty());
  EXPECT_EQ(extractor.lastRunStats().windows, 0);
}

TEST_F(EmbeddingExtractorTest, TwoTonesDifferAndOneToneAgrees) {
  Models models(dir_->path());
  // A, silence, B, silence, A again (with its phase shifted).
  std::vector<float> audio = voice('A', 10);
  audio.resize(12 * 16000, 0.0f);
  auto b = voice('B', 10);
  audio.insert(audio.end(), b.begin(), b.end());
  audio.resize(24 * 16000, 0.0f);
  auto a2 = voice('A', 10.37);
  audio.insert(audio.end(), a2.begin() + 5900, a2.end());

  OfflineSegmentationProcessor processor;
  auto seg =
      processor.process(ArrayAudioSampleSource(audio), *models.segmentation, OfflineDiarizerConfig::defaultConfig());
  auto out = models.extractor().extractEmbeddings(audio, seg);
  auto embeddingAt = [&](double start) {
    for (const auto& e : out)
      if (std::fabs(e.startTime - start) < 0.05 && e.endTime - e.startTime > 9.5) return e.embedding256;
    ADD_FAILURE() << "no whole-window embedding at " << start;
    return std::vector<float>(256, 0.0f);
  };
  const auto first = embeddingAt(0), other = embeddingAt(12), again = embeddingAt(24);
  EXPECT_LT(cosine(first, other), 0.9);
  EXPECT_GT(cosine(first, again), 0.99);
}

}  // namespace
}  // namespace auralith
