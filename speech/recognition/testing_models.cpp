#include "speech/recognition/testing_models.h"

namespace auralith::testing {

namespace fs = std::filesystem;

fs::path installScriptedModelSet(const fs::path& root) {
  const fs::path folder = root / "parakeet-tdt-0.6b-v3-coreml";
  fs::create_directories(folder);
  fs::copy(scriptedModelSet(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return folder;
}

std::vector<float> scriptedAudio(const std::vector<int>& frameCodes) {
  std::vector<float> samples;
  samples.reserve(frameCodes.size() * 1280);
  for (int code : frameCodes) samples.insert(samples.end(), 1280, static_cast<float>(code) / 1000.0f);
  return samples;
}

platform::MultiArrayRef scriptedEncoderOutput(const std::vector<int>& frameCodes, bool hiddenFirst) {
  const auto t = static_cast<int64_t>(frameCodes.size());
  auto a = platform::MultiArray::make(hiddenFirst ? std::vector<int64_t>{1, 1024, t} : std::vector<int64_t>{1, t, 1024},
                                      platform::MLDataType::Float32);
  for (int64_t f = 0; f < t; ++f)
    for (int64_t h = 0; h < 1024; ++h)
      (hiddenFirst ? a->at<float>({0, h, f}) : a->at<float>({0, f, h})) = static_cast<float>(frameCodes[f]);
  return a;
}

}  // namespace auralith::testing
