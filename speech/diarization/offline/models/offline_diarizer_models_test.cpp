#include "speech/diarization/offline/models/offline_diarizer_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/core/data/json.h"

#include "platform/core/files/files.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/pipeline/offline_diarizer_manager.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "speech/foundation/models/repo.h"
#include "speech/foundation/testing/fake_hub.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;

class OfflineDiarizerModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) unsetenv(v);
    setenv("REGISTRY_URL", hub.url().c_str(), 1);
    ASSERT_TRUE(diarizer_testing::makeModels(generated.path()));
    for (const char* bundle : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
      hub.addFile(repo(), std::string(bundle) + "/model.onnx",
                  platform::readFile(diarizer_testing::repositoryFolder(generated.path()) / bundle / "model.onnx"));
  }
  static std::string repo() { return RepoInfo::remotePath(Repo::diarizer); }
  size_t segmentationDownloads() const {
    return hub.targets("/" + repo() + "/resolve/main/Segmentation.mlmodelc/model.onnx").size();
  }

  testing::FakeHub hub;
  testing_support::TempDir generated{"diarize-generated"};
  testing_support::TempDir cache{"diarize-cache"};
};

TEST_F(OfflineDiarizerModelsTest, MissingParametersFailAfterTheFallbackThenLoadOnceAndStayCached) {
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
  // Without "plda-parameters.json" anywhere: the first load downloads and fails, the fallback
  // purges, downloads again and fails the same way.
  try {
    manager.prepareModels(cache.path());
    ADD_FAILURE() << "prepared";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(std::string(e.what()), "Processing failed: PLDA parameters file not found in " + cache.path().string());
  }
  EXPECT_EQ(segmentationDownloads(), 2u);
  EXPECT_FALSE(manager.models().has_value());

  // The hub has the file now: the cached bundles load, the missing file fails that load, and the
  // fallback's fresh download brings it.
  hub.addFile(repo(), "plda-parameters.json",
              platform::readFile(diarizer_testing::repositoryFolder(generated.path()) / "plda-parameters.json"));
  hub.clearRequests();
  manager.prepareModels(cache.path());
  ASSERT_TRUE(manager.models().has_value());
  EXPECT_EQ(manager.models()->pldaPsi.size(), 128u);
  EXPECT_EQ(segmentationDownloads(), 1u);
  EXPECT_EQ(manager.models()->segmentationModel->inputs().at(0).name, "audio");

  // Prepared already: nothing happens. A forced reload purges and fetches again.
  hub.clearRequests();
  manager.prepareModels(cache.path());
  EXPECT_TRUE(hub.requests().empty());
  manager.prepareModels(cache.path(), std::nullopt, true);
  EXPECT_EQ(segmentationDownloads(), 1u);

  // A new manager over the filled cache loads without the hub.
  hub.clearRequests();
  auto models = OfflineDiarizerModels::load(cache.path());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_GE(models.compilationDuration, 0);
}

TEST(OfflineDiarizerManagerTest, ConfigurationIsCheckedBeforeAnyModelLoads) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.clustering.threshold = 0;
  OfflineDiarizerManager manager(config);
  try {
    manager.process(std::vector<float>(16000, 0.1f));
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.which(), OfflineDiarizationError::Case::invalidConfiguration);
  }
  EXPECT_FALSE(manager.models().has_value());
}

}  // namespace
}  // namespace auralith

namespace auralith {
namespace {

TEST(OfflineDiarizerPipelineTest, TwoVoicesWithExportAndSilence) {
  testing_support::TempDir dir("diarize-pipeline");
  ASSERT_TRUE(diarizer_testing::makeModels(dir.path()));
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.clustering.threshold = 0.8;
  config.exportSettings.embeddingsPath = (dir.path() / "embeddings.json").string();
  OfflineDiarizerManager manager(config);
  manager.prepareModels(dir.path());

  auto audio = diarizer_testing::voice('A', 15);
  auto b = diarizer_testing::voice('B', 15);
  audio.insert(audio.end(), b.begin(), b.end());
  auto result = manager.process(audio);
  std::set<std::string> speakers;
  for (const auto& s : result.segments) speakers.insert(s.speakerId);
  EXPECT_EQ(speakers.size(), 2u);
  ASSERT_TRUE(result.timings && result.speakerDatabase);
  EXPECT_GE(result.timings->postProcessingSeconds, 0);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);

  const auto records = platform::parseJson(platform::readFile(*config.exportSettings.embeddingsPath));
  ASSERT_TRUE(records && records->is_array() && !records->empty());
  for (const auto& r : *records) {
    EXPECT_EQ(r["embedding256"].size(), 256u);
    EXPECT_EQ(r["rho128"].size(), 128u);
    EXPECT_GE(r["cluster"].get<int>(), 0);
    EXPECT_LT(r["cluster"].get<int>(), 4);
  }

  try {
    manager.process(std::vector<float>(16000 * 12, 0.0f));
    ADD_FAILURE() << "silence diarized";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_STREQ(e.what(), "No speech detected in audio");
  }
}

}  // namespace
}  // namespace auralith
