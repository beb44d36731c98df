#include "speech/diarization/offline/testing/diarizer_fixtures.h"
#include "tests/support/tree_dirs.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace diarizer_testing {

namespace {
bool runGenerator(const std::filesystem::path& directory, const std::string& options) {
  std::string command = "/usr/bin/python3 " + testing_support::sourceDir().string() +
                        "/tests/diarization/make_diarizer_models.py '" + directory.string() + "'" + options;
  return std::system(command.c_str()) == 0;
}
}  // namespace

bool makeModels(const std::filesystem::path& directory, const std::string& broken) {
  return runGenerator(directory, broken.empty() ? "" : " --broken " + broken);
}

bool makeStreamingModels(const std::filesystem::path& directory) { return runGenerator(directory, " --streaming"); }

std::filesystem::path repositoryFolder(const std::filesystem::path& directory) {
  return directory / "speaker-diarization-coreml";
}

std::vector<float> voice(char which, double seconds, float amplitude) {
  const double base = which == 'A' ? 200.0 : 1000.0;
  const double step = which == 'A' ? 200.0 : 200.0;
  std::vector<float> out(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    double v = 0;
    for (int h = 0; h < 3; ++h) v += std::sin(2 * M_PI * (base + step * h) * t);
    out[i] = static_cast<float>(amplitude * v);
  }
  return out;
}

RecordingModel::RecordingModel(std::shared_ptr<const platform::Model> inner, char tag,
                               std::shared_ptr<std::string> journal, std::shared_ptr<std::mutex> lock)
    : ForwardingModel(std::move(inner)), tag_(tag), journal_(std::move(journal)), lock_(std::move(lock)) {}

platform::DictionaryFeatureProvider RecordingModel::prediction(const platform::FeatureProvider& inputs) const {
  {
    std::lock_guard guard(*lock_);
    *journal_ += tag_;
  }
  return inner_->prediction(inputs);
}

platform::DictionaryFeatureProvider TimedModel::prediction(const platform::FeatureProvider& inputs) const {
  const auto start = std::chrono::steady_clock::now();
  auto out = inner_->prediction(inputs);
  const double add = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double old = seconds_->load();
  while (!seconds_->compare_exchange_weak(old, old + add)) {
  }
  return out;
}

ScriptedModel::ScriptedModel(std::vector<platform::FeatureDescription> inputs,
                             std::vector<platform::FeatureDescription> outputs, Answer answer)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)), answer_(std::move(answer)) {}

}  // namespace diarizer_testing
