// Test fixtures of the offline diarizer: the generated model set (tests/diarization/
// make_diarizer_models.py), a model wrapper that records each prediction, synthetic voices, and
// a model whose output a test sets.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/model.h"

namespace diarizer_testing {

// Writes the generated model set under `directory` (optionally with one contract broken, see the
// script) and returns false when the generator fails.
bool makeModels(const std::filesystem::path& directory, const std::string& broken = {});

// Writes the streaming diarizer's generated pair (pyannote_segmentation, wespeaker_v2) under
// `directory`; false when the generator fails.
bool makeStreamingModels(const std::filesystem::path& directory);

// The repository folder of the generated set under `directory`.
std::filesystem::path repositoryFolder(const std::filesystem::path& directory);

// Samples of voice A (energy at 200, 400, 600 Hz) or voice B (1000, 1200, 1400 Hz) at 16 kHz.
std::vector<float> voice(char which, double seconds, float amplitude = 0.2f);

// A model that forwards everything to another one; the doubles below change what a prediction does.
class ForwardingModel : public platform::Model {
 public:
  explicit ForwardingModel(std::shared_ptr<const platform::Model> inner) : inner_(std::move(inner)) {}
  const std::vector<platform::FeatureDescription>& inputs() const override { return inner_->inputs(); }
  const std::vector<platform::FeatureDescription>& outputs() const override { return inner_->outputs(); }
  const Configuration& configuration() const override { return inner_->configuration(); }
  platform::DictionaryFeatureProvider prediction(const platform::FeatureProvider& inputs) const override {
    return inner_->prediction(inputs);
  }

 protected:
  std::shared_ptr<const platform::Model> inner_;
};

// Forwards to a real model and appends `tag` to a shared journal for every prediction.
class RecordingModel : public ForwardingModel {
 public:
  RecordingModel(std::shared_ptr<const platform::Model> inner, char tag, std::shared_ptr<std::string> journal,
                 std::shared_ptr<std::mutex> lock);
  platform::DictionaryFeatureProvider prediction(const platform::FeatureProvider& inputs) const override;

 private:
  char tag_;
  std::shared_ptr<std::string> journal_;
  std::shared_ptr<std::mutex> lock_;
};

// Forwards to a model and adds the time each prediction takes to a shared total (benchmarks).
class TimedModel : public ForwardingModel {
 public:
  TimedModel(std::shared_ptr<const platform::Model> inner, std::shared_ptr<std::atomic<double>> seconds)
      : ForwardingModel(std::move(inner)), seconds_(std::move(seconds)) {}
  platform::DictionaryFeatureProvider prediction(const platform::FeatureProvider& inputs) const override;

 private:
  std::shared_ptr<std::atomic<double>> seconds_;
};

// A model with the given descriptions whose prediction is `answer` (the inputs in, the outputs out).
class ScriptedModel : public platform::Model {
 public:
  using Answer = std::function<platform::DictionaryFeatureProvider(const platform::FeatureProvider&)>;
  ScriptedModel(std::vector<platform::FeatureDescription> inputs, std::vector<platform::FeatureDescription> outputs,
                Answer answer);
  const std::vector<platform::FeatureDescription>& inputs() const override { return inputs_; }
  const std::vector<platform::FeatureDescription>& outputs() const override { return outputs_; }
  const Configuration& configuration() const override { return configuration_; }
  platform::DictionaryFeatureProvider prediction(const platform::FeatureProvider& inputs) const override {
    return answer_(inputs);
  }

 private:
  std::vector<platform::FeatureDescription> inputs_, outputs_;
  Answer answer_;
  Configuration configuration_;
};

}  // namespace diarizer_testing
