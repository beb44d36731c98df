#include "speech/diarization/streaming/models/diarizer_models.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/files/files.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "speech/foundation/models/repo.h"
#include "speech/foundation/testing/fake_hub.h"
#include "speech/foundation/testing/log_capture.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;

class DiarizerModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) unsetenv(v);
    setenv("REGISTRY_URL", hub.url().c_str(), 1);
    ASSERT_TRUE(diarizer_testing::makeStreamingModels(generated.path()));
    for (const char* bundle : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"})
      hub.addFile(repo(), std::string(bundle) + "/model.onnx",
                  platform::readFile(generatedFolder() / bundle / "model.onnx"));
  }
  static std::string repo() { return RepoInfo::remotePath(Repo::diarizer); }
  fs::path generatedFolder() const { return diarizer_testing::repositoryFolder(generated.path()); }
  size_t downloads(const std::string& bundle) const {
    return hub.targets("/" + repo() + "/resolve/main/" + bundle + "/model.onnx").size();
  }
  fs::path cacheFolder() const { return cache.path() / "speaker-diarization-coreml"; }

  testing::FakeHub hub;
  testing_support::TempDir generated{"streaming-generated"};
  testing_support::TempDir cache{"streaming-cache"};
};

TEST_F(DiarizerModelsTest, CachedModelsLoadWithoutTheHubAndAMissingOneIsFetched) {
  fs::copy(generatedFolder(), cacheFolder(), fs::copy_options::recursive);
  auto models = DiarizerModels::load(cacheFolder());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(models.segmentationModel->inputs().at(0).name, "audio");
  EXPECT_EQ(models.embeddingModel->outputs().at(0).name, "embedding");
  EXPECT_GE(models.compilationDuration, 0);

  // One folder gone: only the missing files come from the hub, nothing is deleted first. Any last
  // component works: the folder beside it is used.
  fs::remove_all(cacheFolder() / "wespeaker_v2.mlmodelc");
  const auto kept = fs::last_write_time(cacheFolder() / "pyannote_segmentation.mlmodelc" / "model.onnx");
  testing::LogCapture log;
  DiarizerModels::download(cache.path() / "elsewhere");
  EXPECT_EQ(downloads("wespeaker_v2.mlmodelc"), 1u);
  EXPECT_EQ(downloads("pyannote_segmentation.mlmodelc"), 0u);
  EXPECT_FALSE(log.contains("Deleting cache and re-downloading"));
  EXPECT_EQ(fs::last_write_time(cacheFolder() / "pyannote_segmentation.mlmodelc" / "model.onnx"), kept);
  EXPECT_TRUE(log.contains("Checking for diarizer models..."));
}

TEST_F(DiarizerModelsTest, ACorruptCachedModelIsDeletedOnceAndFetchedAgain) {
  fs::copy(generatedFolder(), cacheFolder(), fs::copy_options::recursive);
  platform::atomicWrite(cacheFolder() / "pyannote_segmentation.mlmodelc" / "model.onnx", "not a model");
  testing::LogCapture log;
  auto models = DiarizerModels::downloadIfNeeded(cacheFolder());
  EXPECT_EQ(log.matching("Deleting cache and re-downloading…").size(), 1u);
  EXPECT_EQ(log.matching("First load failed: ").size(), 1u);
  EXPECT_EQ(downloads("pyannote_segmentation.mlmodelc"), 1u);
  EXPECT_EQ(downloads("wespeaker_v2.mlmodelc"), 1u);
  EXPECT_NE(models.segmentationModel, nullptr);

  // A hub without the files: the second failure reaches the caller.
  platform::atomicWrite(cacheFolder() / "pyannote_segmentation.mlmodelc" / "model.onnx", "not a model");
  testing::FakeHub empty;
  setenv("REGISTRY_URL", empty.url().c_str(), 1);
  EXPECT_ANY_THROW(DiarizerModels::download(cacheFolder()));
}

TEST_F(DiarizerModelsTest, NamedPathsAndDefaults) {
  testing::LogCapture log;
  auto models = DiarizerModels::load(generatedFolder() / "pyannote_segmentation.mlmodelc",
                                     generatedFolder() / "wespeaker_v2.mlmodelc");
  EXPECT_TRUE(log.contains("Loading predownloaded models"));
  EXPECT_EQ(models.embeddingModel->inputs().size(), 2u);
  try {
    DiarizerModels::load(cache.path() / "missing-segmentation", cache.path() / "missing-embedding");
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("missing-segmentation"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("missing-embedding"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(hub.requests().empty());

  EXPECT_EQ(DiarizerModels::requiredModelNames(),
            (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
  EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization-coreml");
  EXPECT_EQ(DiarizerModels::defaultModelsDirectory().parent_path().filename(), "Models");
  setenv("CI", "", 1);
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ComputeUnits::cpuAndNeuralEngine);
  unsetenv("CI");
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ComputeUnits::all);
  EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

}  // namespace
}  // namespace auralith
