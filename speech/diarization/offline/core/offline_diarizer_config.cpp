#include "speech/diarization/offline/core/offline_diarizer_config.h"

#include <cmath>
#include <limits>

#include "platform/core/data/json.h"
#include "speech/diarization/offline/core/offline_diarization_error.h"

namespace auralith {

namespace {

// Truncates toward zero; a product that is not finite or does not fit 64 bits has no value.
bool fitsInt64(double v) { return std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0; }

std::string num(double v) { return platform::shortestDecimal(v); }
std::string num(float v) { return platform::shortestDecimal(v); }

}  // namespace

int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  double v = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
  return fitsInt64(v) ? static_cast<int64_t>(v) : 0;
}

int64_t OfflineDiarizerConfig::samplesPerStep() const {
  double v = segmentation.stepRatio * static_cast<double>(samplesPerWindow());
  int64_t step = fitsInt64(v) ? static_cast<int64_t>(v) : 0;
  return step < 1 ? 1 : step;
}

void OfflineDiarizerConfig::validate() const {
  using E = OfflineDiarizationError;
  const auto& c = clustering;
  const auto& s = segmentation;
  // Each check is written so that NaN fails it.
  if (!(c.threshold > 0 && c.threshold <= 1.4142135623730951))
    throw E::invalidConfiguration("clustering.threshold must be within (0, sqrt(2)], got " + num(c.threshold));
  // An infinite Fa or Fb turns the VBx update into inf/inf: every frame lands on one speaker.
  if (!(c.warmStartFa > 0 && c.warmStartFb > 0 && std::isfinite(c.warmStartFa) && std::isfinite(c.warmStartFb)))
    throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive and finite (Fa=" + num(c.warmStartFa) +
                                  ", Fb=" + num(c.warmStartFb) + ")");
  if (!(s.windowDurationSeconds > 0))
    throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                  num(s.windowDurationSeconds));
  if (!(s.sampleRate >= 1)) throw E::invalidConfiguration("sampleRate must be positive");
  if (!(s.stepRatio > 0 && s.stepRatio <= 1))
    throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + num(s.stepRatio));
  if (!(embedding.batchSize >= 1)) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
  if (!(embedding.batchSize <= 32))
    throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  if (!(vbx.maxIterations >= 1))
    throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0))
    throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
  if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
  if (!(s.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
  if (!(s.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
  if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1))
    throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + num(s.speechOnsetThreshold));
  if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold))
    throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                  num(s.speechOffsetThreshold));
  // A window whose sample count has no 64-bit value would make every stage's geometry meaningless.
  if (!fitsInt64(s.windowDurationSeconds * static_cast<double>(s.sampleRate)))
    throw E::invalidConfiguration("segmentation window of " + num(s.windowDurationSeconds) + " s at " +
                                  std::to_string(s.sampleRate) + " Hz has no sample count");
}

}  // namespace auralith
