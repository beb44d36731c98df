// Model on ONNX Runtime's C++ API. The runtime is opened with dlopen (ORT_API_MANUAL_INIT), so a
// newer system library serves as well as the copy the build fetched; no target links it.
#define ORT_API_MANUAL_INIT
#include <dlfcn.h>
#include <onnxruntime_cxx_api.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/core/error.h"
#include "platform/core/process/system_log.h"
#include "platform/ml/model.h"

namespace platform {

const char* toString(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly: return "cpuOnly";
    case ComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case ComputeUnits::all: return "all";
    case ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return "?";
}

namespace {

const SystemLog& log() {
  static const SystemLog l("com.orvanta.platform", "ml");
  return l;
}

std::string executableDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

struct Runtime {
  std::string library;
  std::unique_ptr<Ort::Env> env;
};

// Opens the first library that offers the API version of our headers: an explicit
// ORVANTA_ONNXRUNTIME_LIBRARY, the system's, the one installed beside the programs, the build's.
Runtime& runtime() {
  static std::once_flag once;
  static Runtime rt;
  static std::string failure;
  std::call_once(once, [] {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("ORVANTA_ONNXRUNTIME_LIBRARY"); env && *env) candidates.emplace_back(env);
    candidates.emplace_back("libonnxruntime.so.1");
    candidates.emplace_back("libonnxruntime.so");
    if (auto dir = executableDir(); !dir.empty()) candidates.push_back(dir + "/../lib/orvanta/libonnxruntime.so");
#ifdef ORVANTA_BUNDLED_ONNXRUNTIME
    candidates.emplace_back(ORVANTA_BUNDLED_ONNXRUNTIME);
#endif
    std::string reasons;
    for (const auto& c : candidates) {
      void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        reasons += "\n  " + c + ": " + dlerror();
        continue;
      }
      using GetApiBase = const OrtApiBase* (*)();
      auto getBase = reinterpret_cast<GetApiBase>(dlsym(h, "OrtGetApiBase"));
      const OrtApi* api = getBase ? getBase()->GetApi(ORT_API_VERSION) : nullptr;
      if (!api) {
        reasons += "\n  " + c + ": does not offer ONNX Runtime API version " + std::to_string(ORT_API_VERSION);
        dlclose(h);
        continue;
      }
      Ort::InitApi(api);
      rt.library = c;
      rt.env = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, "orvanta");
      log().info("ONNX Runtime " + std::string(getBase()->GetVersionString()) + " from " + c);
      return;
    }
    failure = "ONNX Runtime could not be loaded:" + reasons;
  });
  if (!rt.env) throw Error(ModelCode::runtimeUnavailable, failure);
  return rt;
}

MLDataType fromOrt(ONNXTensorElementDataType t, const std::string& name) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return MLDataType::Float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return MLDataType::Float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return MLDataType::Float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return MLDataType::Int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return MLDataType::Int64;
    default: throw Error(ModelCode::invalidModel, "Feature \"" + name + "\" has an element type that is not supported");
  }
}

ONNXTensorElementDataType toOrt(MLDataType t) {
  switch (t) {
    case MLDataType::Float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case MLDataType::Float16: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
    case MLDataType::Float64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    case MLDataType::Int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case MLDataType::Int64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

bool convertible(MLDataType a, MLDataType b) {
  auto isFloat = [](MLDataType t) {
    return t == MLDataType::Float32 || t == MLDataType::Float16 || t == MLDataType::Float64;
  };
  return isFloat(a) == isFloat(b);
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::ostringstream s;
  s << '[';
  for (size_t i = 0; i < shape.size(); ++i) s << (i ? ", " : "") << shape[i];
  s << ']';
  return s.str();
}

FeatureDescription describe(const Ort::TypeInfo& info, std::string name) {
  if (info.GetONNXType() != ONNX_TYPE_TENSOR)
    throw Error(ModelCode::invalidModel, "Feature \"" + name + "\" is not a tensor");
  auto t = info.GetTensorTypeAndShapeInfo();
  FeatureDescription d;
  d.dataType = fromOrt(t.GetElementType(), name);
  d.shape = t.GetShape();
  d.name = std::move(name);
  return d;
}

class OnnxModel final : public Model {
 public:
  OnnxModel(const std::filesystem::path& file, const Configuration& config) : config_(config) {
    auto& rt = runtime();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      throw Error(ModelCode::invalidModel, "Model file not found: " + file.string());
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    if (config.intraOpThreads > 0) {
      options.SetIntraOpNumThreads(config.intraOpThreads);
      options.SetInterOpNumThreads(1);
    }
    try {
      session_ = std::make_unique<Ort::Session>(*rt.env, file.c_str(), options);
      Ort::AllocatorWithDefaultOptions alloc;
      for (size_t i = 0; i < session_->GetInputCount(); ++i)
        inputs_.push_back(describe(session_->GetInputTypeInfo(i), session_->GetInputNameAllocated(i, alloc).get()));
      for (size_t i = 0; i < session_->GetOutputCount(); ++i)
        outputs_.push_back(describe(session_->GetOutputTypeInfo(i), session_->GetOutputNameAllocated(i, alloc).get()));
    } catch (const Ort::Exception& e) {
      throw Error(ModelCode::invalidModel, "Failed to load model " + file.string() + ": " + e.what());
    }
    for (const auto& o : outputs_) outputNames_.push_back(o.name.c_str());
    log().info("Loaded model " + file.string() + " (compute units " + toString(config.computeUnits) +
               ", running on the CPU)");
  }

  const std::vector<FeatureDescription>& inputs() const override { return inputs_; }
  const std::vector<FeatureDescription>& outputs() const override { return outputs_; }
  const Configuration& configuration() const override { return config_; }

  DictionaryFeatureProvider prediction(const FeatureProvider& provided) const override {
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<MultiArrayRef> keep;  // converted copies live until the run ends
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    for (const auto& in : inputs_) {
      MultiArrayRef a = provided.featureValue(in.name);
      if (!a) {
        std::string have;
        for (const auto& n : provided.featureNames()) have += (have.empty() ? "" : ", ") + n;
        throw Error(ModelCode::inputMismatch, "Model input \"" + in.name + "\" is missing (given: " + have + ")");
      }
      checkShape(in, *a);
      if (a->dataType() != in.dataType || !a->isContiguous()) {
        if (!convertible(a->dataType(), in.dataType))
          throw Error(ModelCode::inputMismatch, std::string("Model input \"") + in.name + "\" expects " +
                                                    toString(in.dataType) + ", given " + toString(a->dataType()));
        a = a->contiguousCopy(in.dataType);
      }
      keep.push_back(a);
      values.push_back(Ort::Value::CreateTensor(memory, a->data(),
                                                static_cast<size_t>(a->count()) * elementSize(in.dataType),
                                                a->shape().data(), a->shape().size(), toOrt(in.dataType)));
      names.push_back(in.name.c_str());
    }
    std::vector<Ort::Value> results;
    try {
      results = session_->Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), outputNames_.data(),
                              outputNames_.size());
    } catch (const Ort::Exception& e) {
      throw Error(ModelCode::predictionFailed, std::string("Model prediction failed: ") + e.what());
    }
    std::map<std::string, MultiArrayRef> out;
    for (size_t i = 0; i < results.size(); ++i) {
      auto info = results[i].GetTensorTypeAndShapeInfo();
      const MLDataType type = fromOrt(info.GetElementType(), outputs_[i].name);
      auto a = MultiArray::make(info.GetShape(), type);
      const size_t bytes = static_cast<size_t>(a->count()) * elementSize(type);
      if (bytes) std::memcpy(a->data(), results[i].GetTensorRawData(), bytes);
      out.emplace(outputs_[i].name, std::move(a));
    }
    return DictionaryFeatureProvider(std::move(out));
  }

 private:
  static void checkShape(const FeatureDescription& in, const MultiArray& a) {
    bool ok = in.shape.size() == a.shape().size();
    for (size_t i = 0; ok && i < in.shape.size(); ++i) ok = in.shape[i] < 0 || in.shape[i] == a.shape()[i];
    if (!ok)
      throw Error(ModelCode::inputMismatch, "Model input \"" + in.name + "\" expects shape " + shapeText(in.shape) +
                                                ", given " + shapeText(a.shape()));
  }

  Configuration config_;
  std::unique_ptr<Ort::Session> session_;
  std::vector<FeatureDescription> inputs_, outputs_;
  std::vector<const char*> outputNames_;
};

}  // namespace

std::unique_ptr<Model> Model::load(const std::filesystem::path& file, const Configuration& configuration) {
  return std::make_unique<OnnxModel>(file, configuration);
}

std::string Model::runtimeLibrary() { return runtime().library; }

}  // namespace platform
