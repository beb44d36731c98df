#include "recorder/services/transcription/transcript_sidecar.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/core/files/files.h"

namespace recorder {

// A confidence is single precision: "0.95", not "0.949999988079071".
double TranscriptSidecar::encodedConfidence(double confidence) {
  const auto single = static_cast<float>(confidence);
  if (!std::isfinite(single)) throw std::invalid_argument("a word's confidence is not a finite number");
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text - 1, single).ptr;
  *end = 0;
  return std::strtod(text, nullptr);
}

std::string TranscriptSidecar::encoded() const {
  nlohmann::json list = nlohmann::json::array();
  for (const TranscriptWord& w : words)
    list.push_back({{"text", w.text},
                    {"startMs", w.startMs},
                    {"endMs", w.endMs},
                    {"timestampMs", w.timestampMs},
                    {"confidence", encodedConfidence(w.confidence)}});
  const nlohmann::json j{{"version", version},       {"source", source},
                         {"model", model},           {"timeBase", timeBase},
                         {"durationMs", durationMs}, {"appliedOffsetMs", appliedOffsetMs},
                         {"aligned", aligned},       {"words", list}};
  // nlohmann's objects keep their keys sorted; a word that is not valid UTF-8 keeps its valid parts.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TranscriptSidecar::write(const std::filesystem::path& file) const { platform::atomicWrite(file, encoded()); }

}  // namespace recorder
