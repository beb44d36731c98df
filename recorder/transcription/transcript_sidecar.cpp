#include "recorder/transcription/transcript_sidecar.h"

#include <nlohmann/json.hpp>

#include "platform/core/files.h"

namespace recorder {

std::string TranscriptSidecar::encoded() const {
  nlohmann::json list = nlohmann::json::array();
  for (const TranscriptWord& w : words)
    list.push_back({{"text", w.text},
                    {"startMs", w.startMs},
                    {"endMs", w.endMs},
                    {"timestampMs", w.timestampMs},
                    {"confidence", w.confidence}});
  const nlohmann::json j{{"version", version},         {"source", source},   {"model", model},
                         {"timeBase", timeBase},       {"durationMs", durationMs},
                         {"appliedOffsetMs", appliedOffsetMs}, {"aligned", aligned}, {"words", list}};
  // nlohmann's objects keep their keys sorted; a word that is not valid UTF-8 keeps its valid parts.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TranscriptSidecar::write(const std::filesystem::path& file) const { platform::atomicWrite(file, encoded()); }

}  // namespace recorder
