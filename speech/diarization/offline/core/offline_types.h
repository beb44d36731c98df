// The values that pass between the stages of the offline diarization pipeline.
#pragma once

#include <cstdint>
#include <vector>

namespace auralith {

using FloatMatrix = std::vector<std::vector<float>>;

// One analysis window's segmentation, streamed to the embedding stage as soon as it is decoded.
struct SegmentationChunk {
  int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;    // seconds per frame
  FloatMatrix logProbs;        // frames × powerset classes
  FloatMatrix speakerWeights;  // frames × local speakers, in [0, 1]
};

// The whole recording's segmentation.
struct SegmentationOutput {
  std::vector<FloatMatrix> logProbs;        // window, frame, class
  std::vector<FloatMatrix> speakerWeights;  // window, frame, local speaker
  int64_t numChunks = 0;
  int64_t numFrames = 0;
  int64_t numSpeakers = 0;
  std::vector<double> chunkOffsets;  // seconds
  double frameDuration = 0;          // seconds
};

// One local speaker of one window that got an embedding.
struct TimedEmbedding {
  int64_t chunkIndex = 0;
  int64_t speakerIndex = 0;
  int64_t startFrame = 0;  // first active frame
  int64_t endFrame = 0;    // last active frame, inclusive
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
};

struct VBxOutput {
  std::vector<std::vector<double>> gamma;  // training row × speaker
  std::vector<double> pi;
  std::vector<std::vector<int64_t>> hardClusters;
  std::vector<std::vector<double>> centroids;  // left empty by VBx
  int64_t numClusters = 0;
  std::vector<double> elbos;
};

}  // namespace auralith
