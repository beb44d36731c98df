#include "platform/ml/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "platform/core/error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_dirs.h"

namespace platform {
namespace {

using testing_support::binaryDir;
std::filesystem::path scaleModel() { return binaryDir() / "testdata/onnx/ml/scale.onnx"; }
std::filesystem::path sileroModel() { return binaryDir() / "third_party/silero-vad/weights/silero_vad.onnx"; }

MultiArrayRef int64s(std::vector<int64_t> v) {
  auto a = MultiArray::make({static_cast<int64_t>(v.size())}, MLDataType::Int64);
  for (size_t i = 0; i < v.size(); ++i) static_cast<int64_t*>(a->data())[i] = v[i];
  return a;
}

TEST(ModelTest, GeneratedModelDescribesAndRunsItsFeatures) {
  Model::Configuration config;
  config.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  auto model = Model::load(scaleModel(), config);
  ASSERT_EQ(model->inputs().size(), 2u);
  EXPECT_EQ(model->inputs()[0].name, "x");
  EXPECT_EQ(model->inputs()[0].shape, (std::vector<int64_t>{1, -1}));
  EXPECT_EQ(model->inputs()[1].dataType, MLDataType::Int64);
  EXPECT_EQ(model->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);

  // x is a strided float16 view and offset an int32: both are converted to what the model takes.
  std::vector<uint16_t> storage = {floatToHalf(1), floatToHalf(2), floatToHalf(3), 0, floatToHalf(99)};
  auto x = MultiArray::wrap(storage.data(), {1, 3}, MLDataType::Float16, {5, 1});
  auto offset = MultiArray::make({1}, MLDataType::Int32);
  offset->at<int32_t>({0}) = 10;
  auto out = model->prediction(DictionaryFeatureProvider({{"x", x}, {"offset", offset}}));
  EXPECT_EQ(out.featureNames(), (std::set<std::string>{"count", "y"}));
  EXPECT_EQ(out.featureValue("y")->toFloats(), (std::vector<float>{12, 14, 16}));
  EXPECT_EQ(out.featureValue("count")->at<int64_t>({0}), 3);
}

TEST(ModelTest, OneModelServesSeveralThreads) {
  auto model = Model::load(scaleModel());
  std::vector<std::thread> threads;
  std::vector<float> results(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      auto out = model->prediction(DictionaryFeatureProvider(
          {{"x", MultiArray::fromFloats({static_cast<float>(t)}, {1, 1})}, {"offset", int64s({0})}}));
      results[t] = out.featureValue("y")->toFloats()[0];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(results, (std::vector<float>{0, 2, 4, 6}));
}

TEST(ModelTest, BadInputsFailWithClearErrors) {
  auto model = Model::load(scaleModel());
  struct Case {
    const char* label;
    std::map<std::string, MultiArrayRef> features;
    const char* message;
  } cases[] = {
      {"missing name",
       {{"input", MultiArray::make({1, 2}, MLDataType::Float32)}, {"offset", int64s({0})}},
       "Model input \"x\" is missing"},
      {"wrong rank",
       {{"x", MultiArray::make({2}, MLDataType::Float32)}, {"offset", int64s({0})}},
       "Model input \"x\" expects shape [1, -1], given [2]"},
      {"wrong fixed dimension",
       {{"x", MultiArray::make({2, 2}, MLDataType::Float32)}, {"offset", int64s({0})}},
       "expects shape [1, -1], given [2, 2]"},
      {"integer for float",
       {{"x", MultiArray::make({1, 2}, MLDataType::Int32)}, {"offset", int64s({0})}},
       "Model input \"x\" expects float32, given int32"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      model->prediction(DictionaryFeatureProvider(c.features));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "Model");
      EXPECT_EQ(e.code(), 3);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ModelTest, UnloadableFilesFailWithClearErrors) {
  testing_support::TempDir dir;
  std::ofstream(dir.path() / "corrupt.onnx") << "this is not a model";
  std::ofstream(dir.path() / "empty.onnx");
  struct Case {
    std::filesystem::path file;
    const char* message;
  } cases[] = {{dir.path() / "missing.onnx", "Model file not found: "},
               {dir.path() / "corrupt.onnx", "Failed to load model "},
               {dir.path() / "empty.onnx", "Failed to load model "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      Model::load(c.file);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 2);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ModelTest, SileroVadRunsWithItsState) {
  auto model = Model::load(sileroModel(), {.computeUnits = ComputeUnits::cpuOnly, .intraOpThreads = 1});
  std::set<std::string> names;
  for (const auto& in : model->inputs()) names.insert(in.name);
  EXPECT_EQ(names, (std::set<std::string>{"input", "sr", "state"}));
  auto state = MultiArray::make({2, 1, 128}, MLDataType::Float32);
  auto sr = MultiArray::make({}, MLDataType::Int64);
  sr->at<int64_t>({}) = 16000;
  // A loud 300 Hz buzz is not silence: the state changes and the probability stays in [0, 1].
  std::vector<float> window(512);
  for (size_t i = 0; i < window.size(); ++i) window[i] = 0.5f * std::sin(2 * M_PI * 300 * i / 16000.0);
  auto out = model->prediction(
      DictionaryFeatureProvider({{"input", MultiArray::fromFloats(window, {1, 512})}, {"state", state}, {"sr", sr}}));
  const float p = out.featureValue("output")->toFloats().at(0);
  EXPECT_GE(p, 0.f);
  EXPECT_LE(p, 1.f);
  auto next = out.featureValue("stateN")->toFloats();
  ASSERT_EQ(next.size(), 256u);
  EXPECT_NE(next, std::vector<float>(256, 0.f));
}

}  // namespace
}  // namespace platform
