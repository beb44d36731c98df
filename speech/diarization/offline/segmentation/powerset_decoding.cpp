#include "speech/diarization/offline/segmentation/powerset_decoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "speech/diarization/offline/core/stage_timing.h"
#include "speech/foundation/vector/vdsp_operations.h"

namespace auralith {

namespace {

constexpr std::array<float, 9> kThresholds = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

}  // namespace

std::vector<int64_t> segmentationWindowStarts(int64_t total, int64_t step) {
  std::vector<int64_t> starts;
  if (total < 1) return starts;
  step = std::max<int64_t>(step, 1);
  starts.reserve(static_cast<size_t>((total + step - 1) / step));
  for (int64_t start = 0; start < total;) {
    starts.push_back(start);
    if (start > std::numeric_limits<int64_t>::max() - step) break;
    start += step;
  }
  return starts;
}

DecodedWindow decodePowersetWindow(const float* rows, int64_t frames, int64_t classes, float onset,
                                   SegmentationDiagnostics& d) {
  DecodedWindow out;
  out.logProbs.resize(static_cast<size_t>(frames));
  out.speakerWeights.resize(static_cast<size_t>(frames));
  std::vector<float> p(static_cast<size_t>(classes));
  const int64_t tableClasses = std::min<int64_t>(classes, kPowersetClasses);
  for (int64_t t = 0; t < frames; ++t) {
    const float* row = rows + t * classes;
    int64_t argmax = 0;
    float best = std::numeric_limits<float>::lowest();
    for (int64_t c = 0; c < classes; ++c)
      if (row[c] > best) best = row[c], argmax = c;

    const float lse = VDSPOperations::logSumExp(std::vector<float>(row, row + classes));
    auto& l = out.logProbs[static_cast<size_t>(t)];
    l.resize(static_cast<size_t>(classes));
    for (int64_t c = 0; c < classes; ++c) {
      l[c] = row[c] - lse;
      p[c] = std::exp(l[c]);
    }

    for (int64_t c = 0; c < tableClasses; ++c) d.classProbabilitySums[c] += p[c];
    if (argmax < kPowersetClasses) ++d.classHistogram[argmax];
    const int64_t k = std::min<int64_t>(argmax, kPowersetClasses - 1);
    const float empty = classes > 0 ? p[0] : 0.0f;
    if (kPowerset[k] != 0 && k < classes) {
      const float pk = p[k];
      ++d.speechFrames;
      d.winningMin = std::min(d.winningMin, pk);
      d.winningMax = std::max(d.winningMax, pk);
      d.winningSum += pk;
      d.emptyOnSpeechSum += empty;
      for (size_t i = 0; i < kThresholds.size(); ++i)
        if (kThresholds[i] <= pk) ++d.thresholdCounts[i];
    }

    // a[s] = Σ of the probabilities of the classes that hold speaker s (the table's missing
    // classes count as 0), clamped to [0, 1].
    auto& w = out.speakerWeights[static_cast<size_t>(t)];
    w.assign(kLocalSpeakers, 0.0f);
    for (int s = 0; s < kLocalSpeakers; ++s) {
      float a = 0;
      for (int64_t c = 0; c < tableClasses; ++c)
        if (kPowerset[c] & (1u << s)) a += p[c];
      w[s] = std::clamp(a, 0.0f, 1.0f);
    }
    const float speech = std::clamp(1.0f - empty, 0.0f, 1.0f);
    if (onset <= speech) ++d.maskFrames;
  }
  return out;
}

std::vector<std::string> SegmentationDiagnostics::summary(int64_t frames, int64_t numChunks,
                                                          double frameDuration) const {
  std::vector<std::string> lines;
  int64_t total = 0;
  for (auto n : classHistogram) total += n;
  if (total > 0) {
    const int64_t speech = total - classHistogram[0];
    lines.push_back("Segmentation histogram: speechFrames=" + std::to_string(speech) + " totalFrames=" +
                    std::to_string(total) + " speechRatio=" + fixedDecimals(static_cast<double>(speech) / total, 3) +
                    " avgNonSpeechProb=" + fixedDecimals(classProbabilitySums[0] / total, 3));
  }
  const int64_t all = frames * numChunks;
  if (all > 0)
    lines.push_back("Segmentation mask speech frames = " + std::to_string(maskFrames) + " / " + std::to_string(all) +
                    " (ratio=" + fixedDecimals(static_cast<double>(maskFrames) / all, 3) + ", speechSeconds≈" +
                    fixedDecimals(frameDuration * maskFrames, 1) + "s)");
  if (speechFrames > 0) {
    lines.push_back("Winning speaker probability stats: count=" + std::to_string(speechFrames) +
                    ", avg=" + fixedDecimals(winningSum / speechFrames, 3) + ", min=" + fixedDecimals(winningMin, 3) +
                    ", max=" + fixedDecimals(winningMax, 3));
    std::string dist = "Winning probability distribution ";
    for (size_t i = 0; i < kThresholds.size(); ++i)
      dist += (i ? ", " : "") + std::string("≥") + fixedDecimals(kThresholds[i], 3) + ":" +
              std::to_string(thresholdCounts[i]);
    lines.push_back(dist);
    lines.push_back("Empty-class probability on speech frames: avg=" +
                    fixedDecimals(emptyOnSpeechSum / speechFrames, 3));
  }
  return lines;
}

}  // namespace auralith
