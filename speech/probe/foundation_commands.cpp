// Probe commands of the speech foundation.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/ml/model.h"
#include "speech/foundation/audio/audio_converter.h"
#include "speech/foundation/audio/sample_sources.h"
#include "speech/foundation/memory/ane_memory.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/foundation/models/model_registry.h"
#include "speech/foundation/testing/tone_wav.h"
#include "speech/foundation/vad/vad_manager.h"
#include "speech/foundation/vector/vdsp_operations.h"
#include "speech/probe/probe.h"

namespace auralith::probe {

namespace {

Repo repoArgument(const std::string& text) {
  for (Repo r : RepoInfo::allCases) {
    static const char* names[] = {"vad", "parakeet", "parakeetV2", "diarizer", "kokoro"};
    if (text == names[static_cast<int>(r)] || text == RepoInfo::rawValue(r)) return r;
  }
  throw std::invalid_argument("unknown repository: " + text + " (vad, parakeet, parakeetV2, diarizer, kokoro)");
}

std::vector<int64_t> shapeArguments(const Args& a) {
  std::vector<int64_t> shape;
  for (const auto& s : a) shape.push_back(integerArgument(s));
  return shape;
}

std::vector<float> floatArguments(const Args& a) {
  std::vector<float> v;
  for (const auto& s : a) v.push_back(std::stof(s));
  return v;
}

void printFloats(const std::vector<float>& v) {
  for (size_t i = 0; i < v.size(); ++i) std::printf("%s%g", i ? " " : "", v[i]);
  std::printf("\n");
}

}  // namespace

void addFoundationCommands(Commands& c) {
  c["strides"] = {"<dim>...  (optimal strides of an aligned array)", [](const Args& a) {
                    const auto shape = shapeArguments(a);
                    const auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
                    for (size_t i = 0; i < strides.size(); ++i)
                      std::printf("%s%lld", i ? " " : "", (long long)strides[i]);
                    std::printf("\n");
                    return 0;
                  }};
  c["aligned-bytes"] = {
      "<dim>...  (bytes of an aligned float32 array)", [](const Args& a) {
        std::printf("%zu\n", ANEMemoryUtils::alignedByteCount(shapeArguments(a), platform::MLDataType::Float32));
        return 0;
      }};
  c["hub-url"] = {"<repo> <sub-path>  (listing URL on the hub)", [](const Args& a) {
                    if (a.size() != 2) throw std::invalid_argument("two arguments expected");
                    std::printf("%s\n",
                                ModelRegistry::apiModels(RepoInfo::remotePath(repoArgument(a[0])), a[1]).c_str());
                    return 0;
                  }};
  c["resolve-url"] = {
      "<repo> <path>  (file URL on the hub)", [](const Args& a) {
        if (a.size() != 2) throw std::invalid_argument("two arguments expected");
        std::printf("%s\n", ModelRegistry::resolveModel(RepoInfo::remotePath(repoArgument(a[0])), a[1]).c_str());
        return 0;
      }};
  c["proxies"] = {"  (proxies read from https_proxy and http_proxy)", [](const Args&) {
                    auto s = ModelRegistry::configureProxySettings();
                    if (s && s->https) std::printf("HTTPS %s:%d\n", s->https->host.c_str(), s->https->port);
                    if (s && s->http) std::printf("HTTP %s:%d\n", s->http->host.c_str(), s->http->port);
                    if (!s) std::printf("none\n");
                    return 0;
                  }};
  c["required"] = {"<repo> [variant]  (bundles a repository needs)", [](const Args& a) {
                     if (a.empty()) throw std::invalid_argument("a repository expected");
                     const auto v = a.size() > 1 ? std::optional<std::string>(a[1]) : std::nullopt;
                     for (const auto& n : ModelNames::getRequiredModelNames(repoArgument(a[0]), v))
                       std::printf("%s\n", n.c_str());
                     return 0;
                   }};
  c["encoder-frames"] = {"<samples>", [](const Args& a) {
                           if (a.size() != 1) throw std::invalid_argument("one argument expected");
                           std::printf("%lld\n",
                                       (long long)ASRConstants::calculateEncoderFrames(integerArgument(a[0])));
                           return 0;
                         }};
  c["l2norm"] = {"<x>...", [](const Args& a) {
                   printFloats(VDSPOperations::l2Normalize(floatArguments(a)));
                   return 0;
                 }};
  c["logsumexp"] = {"<x>...", [](const Args& a) {
                      std::printf("%g\n", VDSPOperations::logSumExp(floatArguments(a)));
                      return 0;
                    }};
  c["resample"] = {"<audio file>  (16 kHz mono: sample count and the frequency of a tone)", [](const Args& a) {
                     if (a.size() != 1) throw std::invalid_argument("one argument expected");
                     const auto samples = AudioConverter().resampleAudioFile(a[0]);
                     std::printf("samples %zu\nfrequency %.1f\n", samples.size(),
                                 testing::estimateFrequency(samples, 16000));
                     return 0;
                   }};
  c["source"] = {"<audio file> [offset count]  (disk-backed 16 kHz source: count, then a run of samples)",
                 [](const Args& a) {
                   if (a.size() != 1 && a.size() != 3) throw std::invalid_argument("one or three arguments expected");
                   auto [source, seconds] = StreamingAudioSourceFactory().makeDiskBackedSource(a[0], 16000);
                   std::printf("samples %lld\nfile %s\nseconds %.3f\n", (long long)source.sampleCount(),
                               source.fileURL().c_str(), seconds);
                   if (a.size() == 3) {
                     std::vector<float> run(static_cast<size_t>(std::max(0LL, integerArgument(a[2]))), 0.0f);
                     source.copySamples(run.data(), integerArgument(a[1]), static_cast<int64_t>(run.size()));
                     printFloats(run);
                   }
                   source.cleanup();
                   return 0;
                 }};
  c["wav"] = {"<sample rate> <x>...  (a 16-bit WAV image of the samples, as hex bytes)", [](const Args& a) {
                if (a.empty()) throw std::invalid_argument("a sample rate expected");
                const auto bytes = AudioWAV::data(floatArguments(Args(a.begin() + 1, a.end())),
                                                  static_cast<double>(integerArgument(a[0])));
                for (size_t i = 0; i < bytes.size(); ++i)
                  std::printf("%02x%s", static_cast<unsigned char>(bytes[i]), i + 1 == bytes.size() ? "\n" : " ");
                return 0;
              }};
  c["vad-segments"] = {
      "[<probability>... --total <samples>]  (speech segments from per-chunk probabilities; without "
      "arguments the worked example 0.1 0.2 0.9 0.95 0.9 0.1 0.1 0.1 0.1 0.1 over 40960 samples)",
      [](const Args& a) {
        std::vector<float> p = {0.1f, 0.2f, 0.9f, 0.95f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
        int64_t total = 40960;
        if (!a.empty()) {
          p.clear();
          total = -1;
          for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--total" && i + 1 < a.size()) total = integerArgument(a[++i]);
            else p.push_back(std::stof(a[i]));
          }
          if (total < 0) total = static_cast<int64_t>(p.size()) * VadManager::chunkSize;
        }
        const VadSegmentationConfig config;
        for (auto [s, e] : VadManager::detectSpeechSampleRanges(p, total, VadConfig{}.defaultThreshold, config))
          std::printf("%lld %lld %.3f %.3f\n", (long long)s, (long long)e, s / 16000.0, e / 16000.0);
        return 0;
      }};
  c["model"] = {"<file.onnx>  (loads a model and prints its features)", [](const Args& a) {
                  if (a.size() != 1) throw std::invalid_argument("one argument expected");
                  auto m = platform::Model::load(a[0]);
                  std::printf("runtime %s\n", platform::Model::runtimeLibrary().c_str());
                  for (const auto* list : {&m->inputs(), &m->outputs()}) {
                    for (const auto& f : *list) {
                      std::printf("%s %s %s [", list == &m->inputs() ? "input" : "output", f.name.c_str(),
                                  platform::toString(f.dataType));
                      for (size_t i = 0; i < f.shape.size(); ++i)
                        std::printf("%s%lld", i ? ", " : "", (long long)f.shape[i]);
                      std::printf("]\n");
                    }
                  }
                  return 0;
                }};
  c["load"] = {
      "<repo> <cache folder> [variant]  (fetches from the hub when needed and loads the required bundles)",
      [](const Args& a) {
        if (a.size() < 2) throw std::invalid_argument("two arguments expected");
        const Repo repo = repoArgument(a[0]);
        const auto v = a.size() > 2 ? std::optional<std::string>(a[2]) : std::nullopt;
        const auto names = ModelNames::getRequiredModelNames(repo, v);
        auto models =
            DownloadUtils::loadModels(repo, {names.begin(), names.end()}, a[1], platform::ComputeUnits::cpuOnly, v);
        for (const auto& [name, model] : models)
          std::printf("%s: %zu inputs, %zu outputs\n", name.c_str(), model->inputs().size(), model->outputs().size());
        return 0;
      }};
}

}  // namespace auralith::probe
