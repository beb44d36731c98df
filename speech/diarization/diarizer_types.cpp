#include "speech/diarization/diarizer_types.h"

#include <cmath>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "platform/core/data/uuid.h"

namespace auralith {

namespace {

constexpr const char* kStageNames[6] = {"Model Compilation",    "Audio Loading",      "Segmentation",
                                        "Embedding Extraction", "Speaker Clustering", "Post Processing"};

}  // namespace

const DiarizerConfig& DiarizerConfig::defaultConfig() {
  static const DiarizerConfig value{};
  return value;
}

PipelineTimings::PipelineTimings(double compilation, double audioLoading, double segmentation, double embedding,
                                 double clustering, double postProcessing)
    : modelCompilationSeconds(compilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embedding),
      speakerClusteringSeconds(clustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds((segmentation + embedding) + clustering),
      totalProcessingSeconds(compilation + audioLoading + segmentation + embedding + clustering + postProcessing) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> out;
  if (!(totalProcessingSeconds > 0)) return out;
  const double stages[6] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                            embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
  for (int i = 0; i < 6; ++i) out[kStageNames[i]] = stages[i] / totalProcessingSeconds * 100;
  return out;
}

std::string PipelineTimings::bottleneckStage() const {
  const double stages[6] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                            embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (stages[i] > stages[best]) best = i;
  return kStageNames[best];
}

std::string PipelineTimings::toJson() const {
  platform::Json j = {{"modelCompilationSeconds", modelCompilationSeconds},
                      {"audioLoadingSeconds", audioLoadingSeconds},
                      {"segmentationSeconds", segmentationSeconds},
                      {"embeddingExtractionSeconds", embeddingExtractionSeconds},
                      {"speakerClusteringSeconds", speakerClusteringSeconds},
                      {"postProcessingSeconds", postProcessingSeconds},
                      {"totalInferenceSeconds", totalInferenceSeconds},
                      {"totalProcessingSeconds", totalProcessingSeconds}};
  return platform::encodeCompact(j);
}

PipelineTimings PipelineTimings::fromJson(std::string_view text) {
  auto parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_object())
    throw platform::Error(platform::PipelineTimingsCode::notAnObject, "timings are not a JSON object");
  auto field = [&](const char* key) {
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_number())
      throw platform::Error(platform::PipelineTimingsCode::missingNumber,
                            std::string("timings lack the number ") + key);
    return it->get<double>();
  };
  PipelineTimings t;
  t.modelCompilationSeconds = field("modelCompilationSeconds");
  t.audioLoadingSeconds = field("audioLoadingSeconds");
  t.segmentationSeconds = field("segmentationSeconds");
  t.embeddingExtractionSeconds = field("embeddingExtractionSeconds");
  t.speakerClusteringSeconds = field("speakerClusteringSeconds");
  t.postProcessingSeconds = field("postProcessingSeconds");
  t.totalInferenceSeconds = field("totalInferenceSeconds");
  t.totalProcessingSeconds = field("totalProcessingSeconds");
  return t;
}

TimedSpeakerSegment::TimedSpeakerSegment(std::string speaker, std::vector<float> emb, float start, float end,
                                         float quality)
    : id(platform::randomUuid()),
      speakerId(std::move(speaker)),
      embedding(std::move(emb)),
      startTimeSeconds(start),
      endTimeSeconds(end),
      qualityScore(quality) {}

}  // namespace auralith
