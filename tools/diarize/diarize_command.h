// The pieces of the `diarize` command: its options, decoding a file's first audio track to
// 16 kHz mono samples with progress, and turning the diarizer's segments into the result object
// (speakers ranked by talk time as "S1", "S2", …).
#pragma once

#include <filesystem>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarization/diarizer_types.h"

namespace diarize {

// The value after the first argument equal to "--" + name, parsed as a whole C-locale number;
// `fallback` when the option is missing, last, or not followed by such a number.
double opt(const std::vector<std::string>& args, const std::string& name, double fallback);

// The command line's usage text.
extern const char* const kUsage;

// "unknown option <word>" for the first argument after the two paths that starts with "-" and is
// neither one of the three options nor the value after one; nothing when there is none.
std::optional<std::string> unknownOption(const std::vector<std::string>& args);

// The first audio track as 16 kHz mono samples. `onProgress` gets 0.3 × the fraction read, in
// steps of 0.02, each time it rises. Throws platform::Error: domain "diarize" code 1 ("This file
// has no audio"), or the decoder's error.
std::vector<float> readAudio(const std::filesystem::path& input, const std::function<void(double)>& onProgress);

// The error text for models that could not be prepared from `directory`: "The diarization models
// are not installed — <reason>. Missing in <folder>: <files>. …how to provide them".
std::string modelsUnavailable(const std::exception& error, const std::filesystem::path& directory);

// The result object: version, source, durationMs, speakers, segments, talk and ms.
nlohmann::json buildResult(const std::vector<auralith::TimedSpeakerSegment>& segments, int64_t sampleCount,
                           const std::string& source, int64_t elapsedMs);

}  // namespace diarize
