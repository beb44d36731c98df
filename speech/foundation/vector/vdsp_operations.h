// Vector helpers of the speech package (the diarizers lean on them), and the recogniser's fixed
// dimensions. Loops are written for the compiler to vectorise.
//
// Threading: stateless; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace auralith {

namespace VDSPOperations {
// The vector scaled to unit length; a norm of at most 1e-12 counts as 1e-12 (zero stays zero).
std::vector<float> l2Normalize(const std::vector<float>& v);
// ln(sum(exp(v))) computed around the largest element; minus infinity for an empty vector.
float logSumExp(const std::vector<float>& v);
// A × x for a matrix given as rows of equal length (the length of x).
std::vector<float> matrixVectorMultiply(const std::vector<std::vector<float>>& matrix,
                                        const std::vector<float>& vector);
}  // namespace VDSPOperations

namespace ASRConstants {
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr double highWERThreshold = 0.15;
// Encoder frames for a sample count: samples / 1280 rounded up.
inline constexpr int64_t calculateEncoderFrames(int64_t samples) {
  return (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
}
}  // namespace ASRConstants

}  // namespace auralith
