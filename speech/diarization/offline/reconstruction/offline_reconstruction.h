// Rebuilds speaker turns from the overlapping windows: lays every window's local-speaker
// activity on one global frame grid under the clusters they were assigned, takes the speaker
// count of each frame from the averaged activity and the loudest clusters as its speakers, turns
// runs of frames into segments and cleans them (merge same-speaker neighbours, drop short ones,
// cut overlaps).
//
// Threading: a value used by one task.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "speech/diarization/diarizer_types.h"
#include "speech/diarization/offline/core/offline_diarizer_config.h"
#include "speech/diarization/offline/core/offline_types.h"

namespace auralith {

class OfflineReconstruction {
 public:
  explicit OfflineReconstruction(OfflineDiarizerConfig config) : config_(std::move(config)) {}

  // Segments sorted by start; "S" + (cluster + 1) labels; a negative entry of `hardClusters`
  // (chunk × local speaker) means no cluster. The last window reaches past the audio (it is
  // zero-padded to its full length): no segment ends after `audioEndSeconds`.
  std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<int64_t>>& hardClusters,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 double audioEndSeconds = INFINITY) const;

  // Each label's mean segment embedding.
  static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
      const std::vector<TimedSpeakerSegment>& segments);

  // Same-speaker neighbours in start order whose gap is at most `gapThreshold` become one.
  static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold);
  // Drops segments shorter than the minimum and, when overlaps are excluded, cuts them.
  std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

 private:
  OfflineDiarizerConfig config_;
};

}  // namespace auralith
