// Model: one machine-learning model loaded from an ONNX file and run on ONNX Runtime. The runtime
// library is found at run time (a system libonnxruntime.so first, else the copy the build
// fetched), so headers here never include the runtime's own.
//
//   platform::Model::Configuration config;
//   config.computeUnits = platform::ComputeUnits::cpuAndNeuralEngine;  // accepted, logged; CPU here
//   auto model = platform::Model::load("Encoder.mlmodelc/model.onnx", config);
//   auto out = model->prediction(platform::DictionaryFeatureProvider({{"audio_signal", samples}}));
//
// Inputs are matched by name; an input whose element type differs from the model's is converted
// (float32/float16/float64, int32/int64). Outputs come back as contiguous arrays that the caller
// owns. A model is loaded once and may be shared read-only: prediction is safe from several
// threads at once.
// Errors: platform::Error in the domain "Model": code 1 the runtime cannot be loaded, 2 the file
// cannot be loaded as a model, 3 an input is missing or has the wrong shape or type, 4 the run failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/feature_provider.h"

namespace platform {

// Where a model may run. Only the CPU exists here; the choice is kept and logged.
enum class ComputeUnits : uint8_t { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };
const char* toString(ComputeUnits units);

struct FeatureDescription {
  std::string name;
  MLDataType dataType = MLDataType::Float32;
  std::vector<int64_t> shape;  // -1 for a dimension of any size
};

class Model {
 public:
  struct Configuration {
    ComputeUnits computeUnits = ComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    int intraOpThreads = 0;  // 0: the runtime's default
  };

  static std::unique_ptr<Model> load(const std::filesystem::path& file, const Configuration& configuration);
  static std::unique_ptr<Model> load(const std::filesystem::path& file) { return load(file, Configuration{}); }
  virtual ~Model() = default;

  virtual const std::vector<FeatureDescription>& inputs() const = 0;
  virtual const std::vector<FeatureDescription>& outputs() const = 0;
  virtual const Configuration& configuration() const = 0;
  // Runs the model on the inputs; the result holds every output of the model.
  virtual DictionaryFeatureProvider prediction(const FeatureProvider& inputs) const = 0;

  // The path of the runtime library in use (loads it when needed); throws code 1 when none loads.
  static std::string runtimeLibrary();
};

}  // namespace platform
