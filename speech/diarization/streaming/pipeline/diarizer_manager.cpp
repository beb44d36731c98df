#include "speech/diarization/streaming/pipeline/diarizer_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Seconds to whole seconds, halves away from zero, as samples at `rate`.
int64_t wholeSecondsAsSamples(float seconds, int rate) {
  return static_cast<int64_t>(std::round(static_cast<double>(seconds))) * rate;
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config(config),
      logger_("Diarizer"),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

std::shared_ptr<const platform::Model> DiarizerManager::segmentationModel() const {
  return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
  logger_.info("Initializing diarization system");
  embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

void DiarizerManager::cleanup() {
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers) {
  speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

DiarizationResult DiarizerManager::performCompleteDiarization(const float* samples, size_t count, int sampleRate,
                                                              double atTime) {
  if (!models_) throw DiarizerError::notInitialized();
  // The models work on 16 kHz audio; any other rate would put every time and chunk wrong.
  if (sampleRate != kSampleRate) {
    logger_.error("Refusing audio at " + std::to_string(sampleRate) + " Hz (the diarizer needs 16000 Hz)");
    throw DiarizerError::invalidAudioData();
  }
  int64_t chunkSize = wholeSecondsAsSamples(config.chunkDuration, sampleRate);
  const int64_t overlap = wholeSecondsAsSamples(config.chunkOverlap, sampleRate);
  if (chunkSize <= 0) {
    logger_.error("Refusing a chunk duration of " + std::to_string(chunkSize / sampleRate) + " s");
    throw DiarizerError::processingFailed("Chunk duration must be at least 1 second");
  }
  // The segmentation model sees one window: a longer chunk would leave audio unanalysed.
  if (chunkSize > kSegmentationWindow) {
    logger_.warning("Chunk of " + std::to_string(chunkSize / sampleRate) + " s clamped to the segmentation window of " +
                    std::to_string(kSegmentationWindow / sampleRate) + " s");
    chunkSize = kSegmentationWindow;
  }
  const int64_t step = chunkSize - overlap;
  if (step == 0) {
    logger_.error("Refusing a chunk overlap as long as the chunk (" + std::to_string(chunkSize / sampleRate) + " s)");
    throw DiarizerError::processingFailed("Chunk overlap must be shorter than the chunk");
  }
  if (step < 0) logger_.warning("Chunk overlap longer than the chunk: no chunk to diarize");

  std::vector<float> chunkBuffer(static_cast<size_t>(std::max<int64_t>(chunkSize, 1)), 0.0f);
  std::vector<TimedSpeakerSegment> segments;
  double segmentation = 0, embedding = 0, assignment = 0;
  const auto total = static_cast<int64_t>(count);
  for (int64_t s = 0; step > 0 && s < total; s += step) {
    const int64_t end = std::min(total, s + chunkSize);
    const double offset = static_cast<double>(s) / sampleRate + atTime;
    auto chunk = processChunkWithSpeakerTracking(samples + s, static_cast<size_t>(end - s), offset, *models_, chunkSize,
                                                 chunkBuffer);
    segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()),
                    std::make_move_iterator(chunk.segments.end()));
    segmentation += chunk.segmentationSeconds;
    embedding += chunk.embeddingSeconds;
    assignment += chunk.assignmentSeconds;
    if (total - s <= step) break;  // keeps s + step from overflowing at the end
  }
  const auto postStart = SteadyClock::now();
  const double postProcessing = secondsBetween(postStart, SteadyClock::now());

  DiarizationResult result;
  result.segments = std::move(segments);
  if (config.debugMode) {
    std::map<std::string, std::vector<float>> database;
    for (const auto& [id, speaker] : speakerManager_.getAllSpeakers()) database[id] = speaker->currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings =
        PipelineTimings(models_->compilationDuration, 0, segmentation, embedding, assignment, postProcessing);
  }
  return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(const float* chunk, size_t count,
                                                                              double offset,
                                                                              const DiarizerModels& models,
                                                                              int64_t chunkSize,
                                                                              std::vector<float>& buffer) {
  const auto start = SteadyClock::now();
  if (static_cast<int64_t>(buffer.size()) != chunkSize) buffer.assign(static_cast<size_t>(chunkSize), 0.0f);
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  std::copy(chunk, chunk + std::min(count, buffer.size()), buffer.begin());

  auto segmented =
      segmentationProcessor_.getSegments(buffer.data(), buffer.size(), *models.segmentationModel, kSegmentationWindow);
  const auto& activity = segmented.segments.at(0);  // [frame][local speaker]
  const auto segmentationDone = SteadyClock::now();
  if (!embeddingExtractor) throw DiarizerError::notInitialized();

  // Frames with two or more speakers count for nobody's embedding.
  std::vector<std::vector<float>> masks(kStreamingLocalSpeakers, std::vector<float>(activity.size(), 0.0f));
  for (size_t f = 0; f < activity.size(); ++f) {
    float sum = 0;
    for (float v : activity[f]) sum += v;
    if (sum < 2)
      for (int k = 0; k < kStreamingLocalSpeakers; ++k) masks[k][f] = activity[f][k];
  }
  auto embeddings = embeddingExtractor->getEmbeddings(buffer.data(), buffer.size(), masks, config.minActiveFramesCount);
  const auto embeddingDone = SteadyClock::now();

  const auto activities = calculateSpeakerActivities(activity);
  std::vector<std::string> ids(kStreamingLocalSpeakers);
  for (int k = 0; k < kStreamingLocalSpeakers; ++k) {
    if (activities[k] > config.minActiveFramesCount && k < static_cast<int>(embeddings.size()) &&
        AudioValidation::validateEmbedding(embeddings[k])) {
      const float speech = activities[k] * static_cast<float>(kFrameStep);
      if (auto speaker = speakerManager_.assignSpeaker(embeddings[k], speech, 1.0f, std::nullopt, std::nullopt))
        ids[k] = speaker->id;
    }
  }
  const auto assignmentDone = SteadyClock::now();

  ChunkResult out;
  out.segments = createTimedSegments(activity, offset, embeddings, ids, activities);
  out.segmentationSeconds = secondsBetween(start, segmentationDone);
  out.embeddingSeconds = secondsBetween(segmentationDone, embeddingDone);
  out.assignmentSeconds = secondsBetween(embeddingDone, assignmentDone);
  return out;
}

std::vector<float> DiarizerManager::calculateSpeakerActivities(const std::vector<std::vector<float>>& activity) {
  std::vector<float> out(kStreamingLocalSpeakers, 0.0f);
  for (const auto& frame : activity)
    for (size_t k = 0; k < out.size() && k < frame.size(); ++k) out[k] += frame[k];
  return out;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const std::vector<std::vector<float>>& A,
                                                                      double o,
                                                                      const std::vector<std::vector<float>>& E,
                                                                      const std::vector<std::string>& I,
                                                                      const std::vector<float>& V) const {
  std::vector<TimedSpeakerSegment> out;
  const size_t F = A.size();
  if (F == 0) return out;
  const size_t S = A.front().size();
  const double h = kFrameStep;
  for (size_t k = 0; k < S && k < V.size(); ++k) {
    if (!(V[k] >= config.minActiveFramesCount)) continue;
    auto activeAt = [&](size_t f) {
      bool otherLoud = false;
      for (size_t j = 0; j < S; ++j)
        if (j != k && A[f][j] > 0.3f) otherLoud = true;
      return A[f][k] > (otherLoud ? 0.15f : 0.3f);
    };
    auto emit = [&](size_t b, size_t e) {
      const auto start = static_cast<float>(o + static_cast<double>(b) * h);
      const auto end = static_cast<float>(o + static_cast<double>(e) * h);
      if (k >= I.size() || I[k].empty() || k >= E.size() || !(end - start >= config.minSpeechDuration)) return;
      double norm = 0;
      for (float v : E[k]) norm += static_cast<double>(v) * v;
      const float quality =
          (V[k] / static_cast<float>(e - b)) * std::min(static_cast<float>(std::sqrt(norm)) / 10, 1.0f);
      out.emplace_back(I[k], E[k], start, end, quality);
    };
    std::optional<size_t> runStart;
    for (size_t f = 0; f < F; ++f) {
      if (activeAt(f)) {
        if (!runStart) runStart = f;
      } else if (runStart) {
        emit(*runStart, f);
        runStart.reset();
      }
    }
    if (runStart) emit(*runStart, F);
  }
  std::stable_sort(out.begin(), out.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
  return out;
}

}  // namespace auralith
