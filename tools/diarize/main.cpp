// diarize <input> <out.json> [--threshold X] [--fa X] [--fb X]
//
// Finds who speaks when in the first audio track of a media file and writes the speaker turns
// and each speaker's talk time as one JSON object. An unknown option, a clustering value the
// pipeline would refuse and an output that cannot be written end the run before any decoding. Standard output carries only JSON lines:
// {"progress": p} while decoding (up to 0.3) and once the models are ready (0.4), then
// {"ms", "ok", "speakers", "talk"} or {"error": text}; the status is 0 after a result, 1 after
// an error. Models that cannot be provided are explained: why, which files are missing, where
// they are looked for and how to provide them.
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "speech/diarization/offline/models/offline_diarizer_models.h"
#include "speech/diarization/offline/pipeline/offline_diarizer_manager.h"
#include "tools/common/json_line.h"
#include "tools/common/output_file.h"
#include "tools/diarize/diarize_command.h"

namespace {

namespace fs = std::filesystem;

auralith::OfflineDiarizerConfig configuration(const std::vector<std::string>& args) {
  auto config = auralith::OfflineDiarizerConfig::defaultConfig();
  config.clustering.threshold = diarize::opt(args, "threshold", 0.8);
  config.clustering.warmStartFa = diarize::opt(args, "fa", 0.07);
  config.clustering.warmStartFb = diarize::opt(args, "fb", 0.8);
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  auto& out = tools::JsonLineOutput::shared();
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 3) return out.error("usage: diarize <input> <out.json>");
  const fs::path input = fs::absolute(args[1]);
  const fs::path output = fs::absolute(args[2]);
  const auto t0 = std::chrono::steady_clock::now();
  // The command line and the output are checked before any decoding or model loading.
  if (auto unknown = diarize::unknownOption(args)) return out.error(*unknown + "; " + diarize::kUsage);
  const auralith::OfflineDiarizerConfig config = configuration(args);
  try {
    config.validate();
  } catch (const std::exception& e) {
    return out.error(e.what());
  }
  try {
    tools::checkOutput(output, {input}, tools::MissingFolders::create);
  } catch (const platform::Error& e) {
    return out.error("Couldn't write " + output.string() + ": " + e.message());
  }

  nlohmann::json result;
  std::optional<std::string> failure;
  // The worker decodes and diarizes; the main thread waits for it, then writes.
  std::thread worker([&] {
    try {
      auto samples = diarize::readAudio(input, [&](double p) { out.progress(p); });
      const int64_t sampleCount = static_cast<int64_t>(samples.size());
      auralith::OfflineDiarizerManager manager(config);
      try {
        manager.prepareModels();
      } catch (const std::exception& e) {
        throw std::runtime_error(
            diarize::modelsUnavailable(e, auralith::OfflineDiarizerModels::defaultModelsDirectory()));
      }
      out.emit({{"progress", 0.4}});
      const auto diarization = manager.process(auralith::ArrayAudioSampleSource(std::move(samples)), 0);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      result = diarize::buildResult(diarization.segments, sampleCount, input.filename().string(), ms.count());
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  worker.join();
  if (failure) return out.error(*failure);

  nlohmann::json final = {
      {"ms", result["ms"]}, {"ok", true}, {"speakers", result["speakers"]}, {"talk", result["talk"]}};
  if (!tools::encodeLine(result) || !tools::encodeLine(final))
    return out.error("Couldn't write " + output.string() + ": the result cannot be written as JSON");
  try {
    fs::create_directories(output.parent_path());
    tools::OutputFile file(output, {input});
    std::ofstream part(file.partPath(), std::ios::binary | std::ios::trunc);
    part << *tools::encodeLine(result);
    part.close();
    if (!part) throw platform::Error::fromErrno(errno, "cannot write " + file.partPath().string());
    file.commit();
  } catch (const std::exception& e) {
    return out.error("Couldn't write " + output.string() + ": " + e.what());
  }
  return out.finish(final);
}
