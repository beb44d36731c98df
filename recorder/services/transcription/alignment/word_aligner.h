// WordAligner: the one entry point that re-times transcript words against their audio. Backends,
// in order: the native aligner (unless REELHOUSE_ALIGNER is "python"; with "native" a native
// failure is final), the long-lived external aligner server, and a one-shot run of the external
// aligner ("align.py" run through `uv`). Each backend that gives a result is remembered for the
// report of whole-file transcription.
//
// The external aligner's project folder is the one REELHOUSE_ALIGNER_DIR names, else the folder
// the installation ships ("share/orvanta/aligner" beside the program's "bin"); developer builds
// also search upwards from the program for "tools/aligner". Every external request has a time
// limit of 60 s plus the audio's length: a child still running then is killed and the request
// gives nothing.
//
// Threading: static members, callable from any task at once; the tasks resume the caller on its
// own executor. Errors: never thrown; a failure gives nothing (traced or logged).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/task.h"
#include "recorder/services/transcription/streaming_transcriber.h"

namespace recorder {

class WordAligner {
 public:
  using Words = std::vector<TranscriptWord>;

  // The re-timed words (same count and order), or nothing when no backend succeeded.
  static platform::Task<std::optional<Words>> align(Words words, std::vector<float> samples);
  // Warms the backend the next alignment will use (the server only starts its child).
  static platform::Task<> prewarm();
  // The one-shot run alone; `limitSeconds` defaults to timeLimitSeconds of the samples.
  static platform::Task<std::optional<Words>> alignOneShot(Words words, std::vector<float> samples,
                                                           std::optional<double> limitSeconds = std::nullopt);

  static std::optional<std::filesystem::path> uvPath();
  static std::optional<std::filesystem::path> alignerDir();
  // 16 kHz mono 16-bit PCM WAV bytes of the samples.
  static std::string wavData(const std::vector<float>& samples);
  // How long an external aligner may take for `samples` 16 kHz samples.
  static double timeLimitSeconds(size_t samples) { return 60.0 + static_cast<double>(samples) / 16000.0; }
  // The backends that gave results in this process, sorted and joined with ",".
  static std::string backends();
  static void recordBackend(const std::string& name);

  // The external aligner's times (from its JSON objects, pairwise) merged into the words.
  struct ExternalTimes {
    std::optional<int64_t> startMs, endMs;
  };
  static Words merge(const Words& words, const std::vector<ExternalTimes>& times);
  // The words as the external aligner reads them: [{"text", "startMs", "endMs"}, …].
  static std::string wordsJson(const Words& words);
  // The times of a JSON array of objects, or nothing when the value is not one. A time that is not
  // a number or lies beyond ±2^53 ms is absent.
  static std::optional<std::vector<ExternalTimes>> externalTimes(const nlohmann::json& value);

  // The program that runs the aligner and its arguments for `script`, with `extra` at the end.
  static std::vector<std::string> uvArguments(const std::filesystem::path& project,
                                              const std::vector<std::string>& extra);
};

}  // namespace recorder
