// DiarizerManager: the chunk-by-chunk speaker diarizer. It cuts 16 kHz mono audio into chunks
// (chunkDuration, 10 s by default, stepping by chunkDuration − chunkOverlap), finds up to three
// local speakers per chunk with the segmentation model, embeds each with the embedding model and
// matches the embeddings against its speaker database, so a voice keeps its global id from chunk
// to chunk and from call to call. Every run of frames of a matched speaker becomes a segment.
//
//   DiarizerManager diarizer;                       // DiarizerConfig::defaultConfig()
//   diarizer.initialize(DiarizerModels::download());
//   auto result = diarizer.performCompleteDiarization(samples.data(), samples.size(), 16000);
//
// Frames of a chunk start every 0.016875 s from its offset. Chunks longer than the segmentation
// window (10 s) are clamped to it.
//
// Threading: no lock of its own; one caller at a time, on the caller's thread. The speaker
// database guards itself and may be used from other threads meanwhile.
// Errors: DiarizerError::notInitialized without models (also after cleanup()); invalidAudioData for
// a sample rate other than 16000; processingFailed for a chunk step that is zero; the stages'
// errors. Any error ends the call without a partial result (database changes stay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "speech/diarization/diarizer_types.h"
#include "speech/diarization/streaming/embedding/embedding_extractor.h"
#include "speech/diarization/streaming/models/diarizer_models.h"
#include "speech/diarization/streaming/segmentation/segmentation_processor.h"
#include "speech/diarization/streaming/speakers/speaker_manager.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

class DiarizerManager {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr int64_t kSegmentationWindow = 160000;  // samples the segmentation model sees
  static constexpr double kFrameStep = 0.016875;          // seconds (270 samples)
  static constexpr double kFrameDuration = 0.0619375;     // seconds (991 samples)

  explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

  const DiarizerConfig config;
  // Null until initialize(); a caller may replace it.
  std::shared_ptr<EmbeddingExtractor> embeddingExtractor;

  bool isAvailable() const { return models_.has_value(); }
  std::shared_ptr<const platform::Model> segmentationModel() const;
  SpeakerManager& speakerManager() { return speakerManager_; }

  void initialize(DiarizerModels models);
  // Drops the models; the extractor and the speaker database stay.
  void cleanup();
  // Loads known speakers; one whose id is already in the database is skipped.
  void initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers);
  static AudioValidationResult validateAudio(const float* samples, size_t count) {
    return AudioValidation::validateAudio(samples, count);
  }
  static bool validateEmbedding(const std::vector<float>& embedding) {
    return AudioValidation::validateEmbedding(embedding);
  }

  // Segments of the whole buffer in chunk order, each chunk's sorted by start; times shifted by
  // `atTime` seconds. With debugMode also the database's main embeddings and the stage timings.
  DiarizationResult performCompleteDiarization(const float* samples, size_t count, int sampleRate = kSampleRate,
                                               double atTime = 0);
  DiarizationResult performCompleteDiarization(const std::vector<float>& samples, int sampleRate = kSampleRate,
                                               double atTime = 0) {
    return performCompleteDiarization(samples.data(), samples.size(), sampleRate, atTime);
  }

 private:
  struct ChunkResult {
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSeconds = 0, embeddingSeconds = 0, assignmentSeconds = 0;
  };
  ChunkResult processChunkWithSpeakerTracking(const float* chunk, size_t count, double chunkOffset,
                                              const DiarizerModels& models, int64_t chunkSize,
                                              std::vector<float>& chunkBuffer);
  std::vector<TimedSpeakerSegment> createTimedSegments(const std::vector<std::vector<float>>& activity, double offset,
                                                       const std::vector<std::vector<float>>& embeddings,
                                                       const std::vector<std::string>& speakerIds,
                                                       const std::vector<float>& speakerActivities) const;
  static std::vector<float> calculateSpeakerActivities(const std::vector<std::vector<float>>& activity);

  AppLogger logger_;
  std::optional<DiarizerModels> models_;
  SegmentationProcessor segmentationProcessor_;
  SpeakerManager speakerManager_;
};

}  // namespace auralith
