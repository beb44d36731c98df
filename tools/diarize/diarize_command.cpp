#include "tools/diarize/diarize_command.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/core/error.h"
#include "platform/media/decode/audio_file_reader.h"
#include "speech/diarization/offline/models/offline_diarizer_models.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/foundation/models/model_registry.h"

namespace diarize {

namespace {

constexpr int kSampleRate = 16000;
// Room reserved ahead from the claimed duration at most (one hour); longer audio grows the
// vector as it arrives, so a container that lies about its length costs nothing.
constexpr size_t kReserveCap = size_t{kSampleRate} * 3600;

// The most decoded samples past the stated duration that count as codec padding (0.1 s).
constexpr size_t kCodecPadding = kSampleRate / 10;

int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

const char* const kUsage = "usage: diarize <input> <out.json> [--threshold X] [--fa X] [--fb X]";

std::optional<std::string> unknownOption(const std::vector<std::string>& args) {
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--threshold" || args[i] == "--fa" || args[i] == "--fb") ++i;  // its value follows
    else if (args[i].starts_with("-")) return "unknown option " + args[i];
  }
  return std::nullopt;
}

double opt(const std::vector<std::string>& args, const std::string& name, double fallback) {
  const std::string key = "--" + name;
  auto it = std::find(args.begin(), args.end(), key);
  if (it == args.end() || it + 1 == args.end()) return fallback;
  const std::string& text = *(it + 1);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return fallback;
  // strtod reads the C locale's numbers: the program never switches locales.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() ? value : fallback;
}

std::vector<float> readAudio(const std::filesystem::path& input, const std::function<void(double)>& onProgress) {
  platform::AudioFileReader reader(input, {.sampleRate = kSampleRate, .channels = 1});
  if (!reader.hasAudio()) throw platform::Error(platform::DiarizeCode::noAudio, "This file has no audio");
  const double duration = reader.duration().seconds();
  std::vector<float> samples;
  if (duration > 0 && std::isfinite(duration))
    samples.reserve(std::min(kReserveCap, static_cast<size_t>(duration * kSampleRate) + kSampleRate));
  double last = -1;
  reader.readAll([&](const platform::AudioChunk& chunk) {
    samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
    if (!(duration > 0)) return;
    const double p =
        static_cast<double>(roundHalfAway(static_cast<double>(samples.size()) / kSampleRate / duration * 0.3 * 50)) /
        50;
    if (p > last) {
      onProgress(std::min(p, 0.3));
      last = p;
    }
  });
  // Compressed audio decodes to whole codec frames: the padding of the last frame lies beyond the
  // duration the container states (AAC: up to 1024 source samples) and is not part of the audio.
  if (duration > 0 && std::isfinite(duration)) {
    const auto stated = static_cast<size_t>(std::llround(duration * kSampleRate));
    if (samples.size() > stated && samples.size() - stated <= kCodecPadding) samples.resize(stated);
  }
  return samples;
}

std::string modelsUnavailable(const std::exception& error, const std::filesystem::path& directory) {
  std::string reason = auralith::DownloadUtils::failureReason(error);
  if (reason.ends_with(".")) reason.pop_back();  // one period ends the sentence
  std::string text = "The diarization models are not installed \u2014 " + reason + ".";
  const auto missing = auralith::OfflineDiarizerModels::missingFiles(directory);
  if (!missing.empty()) {
    text += " Missing in " + auralith::OfflineDiarizerModels::repositoryFolder(directory).string() + ":";
    for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : " ") + missing[i];
    text += ".";
  }
  return text + " Copy the model folder into place, or serve it from a model hub named by REGISTRY_URL (now " +
         auralith::ModelRegistry::redactUserInfo(auralith::ModelRegistry::baseURL()) +
         "); docs/models.md in the source says how.";
}

nlohmann::json buildResult(const std::vector<auralith::TimedSpeakerSegment>& segments, int64_t sampleCount,
                           const std::string& source, int64_t elapsedMs) {
  std::vector<std::string> order;
  std::map<std::string, double> totals;
  for (const auto& s : segments) {
    if (!totals.count(s.speakerId)) order.push_back(s.speakerId);
    totals[s.speakerId] += static_cast<double>(s.endTimeSeconds - s.startTimeSeconds) * 1000;
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return totals[a] > totals[b]; });
  std::map<std::string, std::string> labels;
  nlohmann::json talk = nlohmann::json::object();
  for (size_t k = 0; k < order.size(); ++k) {
    labels[order[k]] = "S" + std::to_string(k + 1);
    talk[labels[order[k]]] = roundHalfAway(totals[order[k]]);
  }
  std::vector<const auralith::TimedSpeakerSegment*> sorted;
  for (const auto& s : segments) sorted.push_back(&s);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->startTimeSeconds < b->startTimeSeconds; });
  nlohmann::json rows = nlohmann::json::array();
  for (const auto* s : sorted)
    rows.push_back({roundHalfAway(static_cast<double>(s->startTimeSeconds) * 1000),
                    roundHalfAway(static_cast<double>(s->endTimeSeconds) * 1000), labels[s->speakerId]});
  return {{"version", 1},
          {"source", source},
          {"durationMs", roundHalfAway(static_cast<double>(sampleCount) / 16)},
          {"speakers", order.size()},
          {"segments", rows},
          {"talk", talk},
          {"ms", elapsedMs}};
}

}  // namespace diarize
