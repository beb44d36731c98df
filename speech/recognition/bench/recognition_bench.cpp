// Benchmark of the recogniser's own cost (never run by ctest): one minute of audio through
// AsrManager (four long-audio chunks, the TDT decoder, token merging, text and timings) with
// stand-in models that answer at once, so model time is excluded.
//   auralith-recognition-bench
#include <benchmark/benchmark.h>

#include <cstring>

#include "speech/recognition/asr_manager.h"

namespace {

using platform::DictionaryFeatureProvider;
using platform::FeatureDescription;
using platform::MLDataType;
using platform::MultiArray;

// A model whose prediction is a plain function.
class StandInModel : public platform::Model {
 public:
  using Run = std::function<DictionaryFeatureProvider(const platform::FeatureProvider&)>;
  StandInModel(std::vector<FeatureDescription> inputs, Run run) : inputs_(std::move(inputs)), run_(std::move(run)) {}
  const std::vector<FeatureDescription>& inputs() const override { return inputs_; }
  const std::vector<FeatureDescription>& outputs() const override { return outputs_; }
  const Configuration& configuration() const override { return config_; }
  DictionaryFeatureProvider prediction(const platform::FeatureProvider& in) const override { return run_(in); }

 private:
  std::vector<FeatureDescription> inputs_, outputs_;
  Configuration config_;
  Run run_;
};

auralith::AsrModels standInModels() {
  auto encoderOut = MultiArray::make({1, 1024, 188}, MLDataType::Float32);
  for (int f = 0; f < 188; ++f) encoderOut->at<float>({0, 0, f}) = (f % 4 == 0) ? 1.f : 0.f;  // a token every 4 frames
  auralith::AsrModels m;
  m.preprocessor =
      std::make_shared<StandInModel>(std::vector<FeatureDescription>{}, [](const platform::FeatureProvider& in) {
        return DictionaryFeatureProvider(
            {{"mel", in.featureValue("audio_signal")}, {"mel_length", in.featureValue("audio_length")}});
      });
  m.encoder = std::make_shared<StandInModel>(
      std::vector<FeatureDescription>{{"mel", MLDataType::Float32, {}}, {"mel_length", MLDataType::Int32, {}}},
      [encoderOut](const platform::FeatureProvider&) {
        auto length = MultiArray::make({1}, MLDataType::Int32);
        length->at<int32_t>({0}) = 188;
        return DictionaryFeatureProvider({{"encoder", encoderOut}, {"encoder_length", length}});
      });
  m.decoder =
      std::make_shared<StandInModel>(std::vector<FeatureDescription>{}, [](const platform::FeatureProvider& in) {
        auto out = MultiArray::make({1, 640, 1}, MLDataType::Float32);
        static_cast<float*>(out->data())[0] = static_cast<float>(in.featureValue("targets")->value(0));
        return DictionaryFeatureProvider(
            {{"decoder", out}, {"h_out", in.featureValue("h_in")}, {"c_out", in.featureValue("c_in")}});
      });
  m.joint = std::make_shared<StandInModel>(std::vector<FeatureDescription>{}, [](const platform::FeatureProvider& in) {
    const float code = static_cast<const float*>(in.featureValue("encoder_step")->data())[0];
    const float last = static_cast<const float*>(in.featureValue("decoder_step")->data())[0];
    auto id = MultiArray::make({1, 1, 1}, MLDataType::Int32);
    auto prob = MultiArray::make({1, 1, 1}, MLDataType::Float32);
    auto dur = MultiArray::make({1, 1, 1}, MLDataType::Int32);
    const int token = code > 0.5f ? (last == 101.f ? 102 : 101) : 8192;
    id->at<int32_t>({0, 0, 0}) = token;
    prob->at<float>({0, 0, 0}) = 0.9f;
    dur->at<int32_t>({0, 0, 0}) = 1;
    return DictionaryFeatureProvider({{"token_id", id}, {"token_prob", prob}, {"duration", dur}});
  });
  m.vocabulary = {{101, "\u2581word"}, {102, "\u2581other"}};
  return m;
}

void BM_RecogniserOverheadPerMinute(benchmark::State& state) {
  auralith::AsrManager asr;
  asr.initialize(standInModels());
  const std::vector<float> minute(16000 * 60, 0.01f);
  size_t tokens = 0;
  for (auto _ : state) tokens = asr.transcribe(minute, auralith::AudioSource::microphone).tokenTimings->size();
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_RecogniserOverheadPerMinute)->Unit(benchmark::kMillisecond);

void BM_TdtDecoderOneWindow(benchmark::State& state) {
  auto models = standInModels();
  const auralith::TdtDecoderV3 decoder(auralith::ASRConfig::defaultConfig());
  auto encoder = models.encoder->prediction(DictionaryFeatureProvider()).featureValue("encoder");
  for (auto _ : state) {
    auto s = auralith::TdtDecoderState::make();
    auto h = decoder.decodeWithTimings(encoder, 188, 188, *models.decoder, *models.joint, s, 0, true, 0);
    benchmark::DoNotOptimize(h.ySequence.data());
  }
}
BENCHMARK(BM_TdtDecoderOneWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
