// Test fixtures: WAV files of sine tones (16-bit PCM, any rate and channel count) and a
// zero-crossing frequency estimate.
#pragma once

#include <filesystem>
#include <vector>

namespace auralith::testing {

// Writes `seconds` of a `frequency` Hz sine at amplitude 0.5 to every channel.
void writeToneWav(const std::filesystem::path& path, int sampleRate, int channels, double seconds, double frequency);
// The frequency of a tone from its rising zero crossings (interpolated), 0 when it has fewer than two.
double estimateFrequency(const std::vector<float>& samples, int sampleRate);

}  // namespace auralith::testing
