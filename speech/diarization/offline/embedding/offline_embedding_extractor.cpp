#include "speech/diarization/offline/embedding/offline_embedding_extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "speech/diarization/offline/core/stage_timing.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"
#include "speech/diarization/offline/embedding/speaker_masks.h"
#include "speech/diarization/offline/segmentation/offline_segmentation_processor.h"
#include "speech/foundation/memory/diarizer_error.h"

namespace auralith {

namespace {

constexpr int64_t kFallbackWeightFrames = 589;
constexpr int64_t kBatchLimit = 32;

const platform::FeatureDescription* find(const std::vector<platform::FeatureDescription>& features,
                                         const std::string& name) {
  for (const auto& f : features)
    if (f.name == name) return &f;
  return nullptr;
}

std::string joined(const std::vector<int64_t>& dims) {
  std::string out;
  for (size_t i = 0; i < dims.size(); ++i) out += (i ? "×" : "") + std::to_string(dims[i]);
  return out;
}

// Rank − 1 ones followed by the element count: the shape used where the model leaves one open.
std::vector<int64_t> fallbackShape(size_t rank, int64_t count) {
  std::vector<int64_t> shape(rank - 1, 1);
  shape.push_back(count);
  return shape;
}

// A new zero-filled aligned array; any failure is the diarizer's memory error.
platform::MultiArrayRef alignedArray(const std::vector<int64_t>& shape) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, platform::MLDataType::Float32, true);
  } catch (const std::exception&) {
    throw DiarizerError::memoryAllocationFailed();
  }
}

struct BatchInfo {
  int64_t chunkIndex;
  double chunkOffsetSeconds;
  double frameDuration;
  FloatMatrix speakerWeights;
};

}  // namespace

struct OfflineEmbeddingExtractor::Run {
  std::vector<platform::MultiArrayRef> fbankArrays;
  std::vector<BatchInfo> fbankInfos;
  std::vector<std::vector<float>> pldaEmbeddings;
  std::vector<TimedEmbedding> pldaPending;
  std::vector<TimedEmbedding> results;
  RunStats stats;
  CancellationFlag cancelled;
};

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::Model> fbankModel,
                                                     std::shared_ptr<const platform::Model> embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      lastRun_(std::make_shared<RunStats>()) {
  auto fail = [&](const std::string& message) {
    logger_.error(message);
    return OfflineDiarizationError::processingFailed(message);
  };
  const auto* audio = find(fbankModel_->inputs(), "audio");
  if (!audio) throw fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  const int64_t expected = config_.samplesPerWindow();
  audioSampleCount_ = std::max<int64_t>(1, std::min(resolveElementCount(audio->shape, expected), expected));
  fbankInputShape_ =
      sanitizedShape(audio->shape, fallbackShape(std::max<size_t>(3, audio->shape.size()), audioSampleCount_));

  if (!find(fbankModel_->outputs(), "fbank_features"))
    throw fail("FBANK model missing `fbank_features` multiarray output");
  if (!find(embeddingModel_->inputs(), "fbank_features"))
    throw fail("Embedding model missing `fbank_features` multiarray input");
  const auto* weights = find(embeddingModel_->inputs(), "weights");
  if (!weights) throw fail("Embedding model missing `weights` multiarray input");
  weightFrameCount_ = std::max<int64_t>(1, resolveElementCount(weights->shape, kFallbackWeightFrames));
  weightInputShape_ =
      sanitizedShape(weights->shape, fallbackShape(std::max<size_t>(2, weights->shape.size()), weightFrameCount_));
  modelBatchLimit_ = std::max<int64_t>(1, std::min<int64_t>(config_.embedding.batchSize, kBatchLimit));
  if (!find(embeddingModel_->outputs(), "embedding"))
    throw fail("Embedding model missing `embedding` multiarray output");

  logger_.debug("Offline embedding configured with FBANK input audio[" + joined(fbankInputShape_) +
                "] → fbank_features; embedding consumes fbank_features + weights[" + joined(weightInputShape_) +
                "] (frames=" + std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                ", output=embedding");
}

std::vector<platform::MultiArrayRef> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<platform::MultiArrayRef>& audioArrays) const {
  std::vector<platform::MultiArrayRef> out;
  out.reserve(audioArrays.size());
  for (size_t i = 0; i < audioArrays.size(); ++i) {
    const auto result = fbankModel_->prediction(ZeroCopyDiarizerFeatureProvider({{"audio", audioArrays[i]}}));
    auto features = result.featureValue("fbank_features");
    if (!features)
      throw OfflineDiarizationError::processingFailed("FBANK model missing fbank_features output at batch index " +
                                                      std::to_string(i));
    out.push_back(std::move(features));
  }
  return out;
}

platform::MultiArrayRef OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
  platform::MultiArrayRef array;
  try {
    array = memoryOptimizer_->createAlignedArray(weightInputShape_, platform::MLDataType::Float32);
  } catch (const std::exception&) {
    throw DiarizerError::memoryAllocationFailed();
  }
  const size_t count =
      std::min<size_t>({static_cast<size_t>(weightFrameCount_), weights.size(), static_cast<size_t>(array->count())});
  std::memcpy(array->data(), weights.data(), count * sizeof(float));
  return array;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const platform::MultiArrayRef& fbankFeatures,
                                                                const platform::MultiArrayRef& weightsArray) const {
  const auto result = embeddingModel_->prediction(
      ZeroCopyDiarizerFeatureProvider({{"fbank_features", fbankFeatures}, {"weights", weightsArray}}));
  const auto embedding = result.featureValue("embedding");
  if (!embedding) throw OfflineDiarizationError::processingFailed("Embedding model missing embedding output");
  return embedding->toFloats();
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
  try {
    const auto features = runFbankBatch({alignedArray(fbankInputShape_)});
    runEmbeddingModel(features.at(0), prepareWeightsInput(std::vector<float>(weightFrameCount_, 0.0f)));
  } catch (const std::exception& e) {
    logger_.debug(std::string("Embedding warmup skipped due to error: ") + e.what());
  }
}

void OfflineEmbeddingExtractor::runPlda(Run& run) const {
  if (run.pldaEmbeddings.empty()) return;
  const auto start = StageClock::now();
  auto rhos = pldaTransform_.transform(run.pldaEmbeddings, run.cancelled);
  run.stats.pldaMs += msSince(start);
  ++run.stats.pldaBatches;
  run.stats.pldaVectors += static_cast<int64_t>(rhos.size());
  if (rhos.size() != run.pldaPending.size())
    throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                    std::to_string(run.pldaPending.size()) + ", got " +
                                                    std::to_string(rhos.size()) + ")");
  for (size_t j = 0; j < rhos.size(); ++j) {
    run.pldaPending[j].rho128 = std::move(rhos[j]);
    run.results.push_back(std::move(run.pldaPending[j]));
  }
  run.pldaEmbeddings.clear();
  run.pldaPending.clear();
}

void OfflineEmbeddingExtractor::flushFbankBatch(Run& run) const {
  if (run.fbankArrays.empty()) return;
  auto start = StageClock::now();
  const auto features = runFbankBatch(run.fbankArrays);
  run.stats.fbankMs += msSince(start);
  ++run.stats.fbankBatches;
  RunStats& st = run.stats;
  for (size_t i = 0; i < features.size(); ++i) {
    const BatchInfo& info = run.fbankInfos[i];
    const FloatMatrix& weights = info.speakerWeights;
    const int64_t K = static_cast<int64_t>(weights.size());
    const int64_t R = K > 0 ? static_cast<int64_t>(weights[0].size()) : 0;
    if (R == 0) continue;
    const float minFrames = minimumActiveFrames(config_.embedding.minSegmentDurationSeconds, info.frameDuration);
    const auto overlapped = config_.embedding.excludeOverlap ? overlappedFrames(weights) : std::vector<bool>{};
    for (int64_t s = 0; s < R; ++s) {
      ++st.evaluations;
      start = StageClock::now();
      SpeakerMask mask = chooseSpeakerMask(weights, s, overlapped, minFrames);
      st.maskMs += msSince(start);
      if (mask.kind == SpeakerMask::Kind::empty) {
        ++st.emptyMasks;
        continue;
      }
      if (mask.kind == SpeakerMask::Kind::fallback) ++st.fallbackMasks;

      start = StageClock::now();
      std::vector<float> resampled =
          static_cast<int64_t>(mask.mask.size()) == weightFrameCount_
              ? mask.mask
              : InterpolationCoefficients(static_cast<int64_t>(mask.mask.size()), weightFrameCount_)
                    .interpolate(mask.mask);
      st.resampleMs += msSince(start);
      if (!(std::accumulate(resampled.begin(), resampled.end(), 0.0) > 0)) {
        ++st.emptyMasks;
        continue;
      }

      start = StageClock::now();
      std::vector<float> embedding = runEmbeddingModel(features[i], prepareWeightsInput(resampled));
      st.embeddingMs += msSince(start);

      const auto [firstFrame, lastFrame] = activeFrameSpan(mask.mask);
      ++st.validMasks;
      st.activeFrames += mask.active;
      TimedEmbedding pending;
      pending.chunkIndex = info.chunkIndex;
      pending.speakerIndex = s;
      pending.startFrame = firstFrame;
      pending.endFrame = lastFrame;
      pending.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(firstFrame);
      pending.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(lastFrame + 1);
      pending.frameWeights = std::move(mask.mask);
      run.pldaEmbeddings.push_back(embedding);
      pending.embedding256 = std::move(embedding);
      run.pldaPending.push_back(std::move(pending));
      if (static_cast<int64_t>(run.pldaEmbeddings.size()) >= modelBatchLimit_) runPlda(run);
    }
  }
  run.fbankArrays.clear();
  run.fbankInfos.clear();
}

void OfflineEmbeddingExtractor::writeClosingLogs(const Run& run) const {
  const RunStats& st = run.stats;
  if (st.validMasks == 0) {
    logger_.debug("Embedding extractor produced no valid speaker masks");
  } else {
    logger_.debug("Embedding masks generated: " + std::to_string(run.results.size()) +
                  " (meanActiveFrames=" + fixedDecimals(st.activeFrames / static_cast<double>(st.validMasks), 2) +
                  ", fallbackMasks=" + std::to_string(st.fallbackMasks) +
                  ", emptyMasks=" + std::to_string(st.emptyMasks) + ")");
  }
  if (st.windows == 0 && st.evaluations == 0 && st.pldaVectors == 0) return;
  auto per = [](double total, int64_t n) { return fixedDecimals(n > 0 ? total / static_cast<double>(n) : 0.0, 3); };
  const std::string text =
      "Embedding timings: fbankTotal=" + fixedDecimals(st.fbankMs, 2) + "ms (perWindow=" + per(st.fbankMs, st.windows) +
      "ms), maskPrepTotal=" + fixedDecimals(st.maskMs, 2) + "ms (perEval=" + per(st.maskMs, st.evaluations) +
      "ms), resampleTotal=" + fixedDecimals(st.resampleMs, 2) + "ms (perValid=" + per(st.resampleMs, st.validMasks) +
      "ms), embeddingTotal=" + fixedDecimals(st.embeddingMs, 2) + "ms (perValid=" + per(st.embeddingMs, st.validMasks) +
      "ms), pldaTotal=" + fixedDecimals(st.pldaMs, 2) + "ms (perValid=" + per(st.pldaMs, st.validMasks) +
      "ms), batches(fbank=" + std::to_string(st.fbankBatches) + ", plda=" + std::to_string(st.pldaBatches) + ")";
  logger_.debug(text);
  OfflineSegmentationProcessor::emitProfileLog(text);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const StreamingAudioSampleSource& source,
                                                                         SegmentationChunkStream& stream,
                                                                         const CancellationFlag& cancelled) const {
  const int64_t samplesPerWindow = config_.samplesPerWindow();
  const double windowSeconds = config_.segmentation.windowDurationSeconds;
  const double rate = static_cast<double>(config_.segmentation.sampleRate);
  std::vector<float> buffer(samplesPerWindow, 0.0f);
  const int64_t totalSamples = source.sampleCount();

  Run run;
  run.cancelled = cancelled;
  run.fbankArrays.reserve(modelBatchLimit_);
  run.pldaEmbeddings.reserve(modelBatchLimit_);
  run.results.reserve(static_cast<size_t>(std::max<int64_t>(0, config_.embedding.batchSize)) * 8);
  performEmbeddingWarmup();

  while (auto chunk = stream.next()) {
    checkCancellation(cancelled);
    const int64_t K = static_cast<int64_t>(chunk->speakerWeights.size());
    if (K == 0) continue;
    const double fd = chunk->frameDuration > 0 ? chunk->frameDuration : windowSeconds / static_cast<double>(K);
    const double offset = std::isfinite(chunk->chunkOffsetSeconds)
                              ? chunk->chunkOffsetSeconds
                              : static_cast<double>(chunk->chunkIndex) * windowSeconds;
    const int64_t start = std::clamp<int64_t>(std::llround(offset * rate), 0, totalSamples);
    const int64_t end = std::min(totalSamples, start + samplesPerWindow);
    if (end <= start) continue;
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    source.copySamples(buffer.data(), start, samplesPerWindow);
    auto input = alignedArray(fbankInputShape_);
    const int64_t count = std::min({audioSampleCount_, end - start, input->count()});
    std::memcpy(input->data(), buffer.data(), static_cast<size_t>(count) * sizeof(float));
    ++run.stats.windows;
    run.fbankArrays.push_back(std::move(input));
    run.fbankInfos.push_back({chunk->chunkIndex, offset, fd, std::move(chunk->speakerWeights)});
    if (static_cast<int64_t>(run.fbankArrays.size()) >= modelBatchLimit_) flushFbankBatch(run);
  }
  flushFbankBatch(run);
  runPlda(run);
  writeClosingLogs(run);
  *lastRun_ = run.stats;
  return std::move(run.results);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation) const {
  ArrayAudioSampleSource source(audio);
  SegmentationChunkStream stream;
  const double windowSeconds = config_.segmentation.windowDurationSeconds;
  for (int64_t k = 0; k < segmentation.numChunks; ++k) {
    if (k >= static_cast<int64_t>(segmentation.speakerWeights.size()) || segmentation.speakerWeights[k].empty())
      continue;
    stream.yield({k,
                  k < static_cast<int64_t>(segmentation.chunkOffsets.size()) ? segmentation.chunkOffsets[k]
                                                                             : static_cast<double>(k) * windowSeconds,
                  segmentation.frameDuration,
                  k < static_cast<int64_t>(segmentation.logProbs.size()) ? segmentation.logProbs[k] : FloatMatrix{},
                  segmentation.speakerWeights[k]});
  }
  stream.finish();
  return extractEmbeddings(source, stream);
}

}  // namespace auralith
