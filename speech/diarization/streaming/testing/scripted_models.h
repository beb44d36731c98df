// Stand-in models for the streaming diarizer's tests: a segmentation model whose frames take the
// classes a test chooses, and an embedding model that answers with a fixed embedding and keeps
// the inputs it was given.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ml/multi_array.h"
#include "speech/diarization/offline/testing/diarizer_fixtures.h"

namespace streaming_testing {

// "segments" [1, frames, 7] with score 1 for the class `classOf(frame)` and 0 elsewhere.
inline std::shared_ptr<diarizer_testing::ScriptedModel> segmentationModel(std::function<int(int)> classOf,
                                                                          int frames = 589) {
  return std::make_shared<diarizer_testing::ScriptedModel>(
      std::vector<platform::FeatureDescription>{}, std::vector<platform::FeatureDescription>{},
      [classOf, frames](const platform::FeatureProvider&) {
        auto out = platform::MultiArray::make({1, frames, 7}, platform::MLDataType::Float32);
        for (int f = 0; f < frames; ++f) out->at<float>({0, f, classOf(f)}) = 1.0f;
        return platform::DictionaryFeatureProvider({{"segments", out}});
      });
}

// Answers "embedding" [3, 256] whose row 0 is `embedding`; records row 0 of every mask it gets.
struct EmbeddingProbe {
  std::shared_ptr<diarizer_testing::ScriptedModel> model;
  std::shared_ptr<std::vector<std::vector<float>>> masks = std::make_shared<std::vector<std::vector<float>>>();
  std::shared_ptr<std::vector<std::vector<float>>> waveforms = std::make_shared<std::vector<std::vector<float>>>();
};

inline EmbeddingProbe embeddingModel(std::vector<float> embedding) {
  EmbeddingProbe probe;
  auto masks = probe.masks;
  auto waveforms = probe.waveforms;
  probe.model = std::make_shared<diarizer_testing::ScriptedModel>(
      std::vector<platform::FeatureDescription>{}, std::vector<platform::FeatureDescription>{},
      [embedding, masks, waveforms](const platform::FeatureProvider& in) {
        auto mask = in.featureValue("mask");
        auto wave = in.featureValue("waveform");
        auto m = mask->toFloats();
        masks->emplace_back(m.begin(), m.begin() + mask->shape()[1]);
        auto w = wave->toFloats();
        waveforms->emplace_back(w.begin(), w.begin() + wave->shape()[1]);
        auto out = platform::MultiArray::make({3, 256}, platform::MLDataType::Float32);
        for (size_t i = 0; i < embedding.size() && i < 256; ++i)
          out->at<float>({0, static_cast<int64_t>(i)}) = embedding[i];
        return platform::DictionaryFeatureProvider({{"embedding", out}});
      });
  return probe;
}

}  // namespace streaming_testing
