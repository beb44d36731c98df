// Test helpers: the scripted recogniser model set that the build generates (see
// tests/support/make_onnx_models.py, set "asr"), and audio or encoder output carrying its codes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/ml/multi_array.h"

namespace auralith::testing {

inline std::filesystem::path scriptedModelSet() {
  return std::filesystem::path(std::getenv("ORVANTA_BINARY_DIR")) / "testdata/onnx/asr";
}

// Copies the scripted set into `root`/<the v3 repository folder>; returns that folder.
std::filesystem::path installScriptedModelSet(const std::filesystem::path& root);

// Samples whose 1,280-sample frames hold the level code / 1000.
std::vector<float> scriptedAudio(const std::vector<int>& frameCodes);

// Encoder output with the frame codes: [1, 1024, T] when hiddenFirst, else [1, T, 1024].
platform::MultiArrayRef scriptedEncoderOutput(const std::vector<int>& frameCodes, bool hiddenFirst = true);

}  // namespace auralith::testing
