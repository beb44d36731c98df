// SelfTest: the recorder's diagnostic modes of the speech model and the screen.
//   --selftest-transcribe <files…>  each file's audio through the take's live transcription path,
//                                   one JSON summary per file; with "--bench-align" anywhere also
//                                   the word aligners timed on it and compared with each other
//   --selftest-load             how long the speech model takes to become ready in a fresh process
//   --diagnose-screen <out>     how this process sees screen capture, as a JSON file at <out>
//
// Threading: the main thread, one mode per process.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recorder/services/transcription/streaming_transcriber.h"

namespace platform {
class MainLoop;
}

namespace recorder {

class SelfTest {
 public:
  // Prints "parakeet ready_ms=<n>"; 1 (with the failure on standard error) when the model failed
  // to load, else 0.
  static int load();
  // Prints the summary of one file, or "no audio track in <path>".
  // Its awaits run on `loop`, the mode's main loop on this thread.
  static void transcribe(platform::MainLoop& loop, const std::string& path);

  // "hello@1200-1480" for each word.
  static std::vector<std::string> wordStrings(const std::vector<TranscriptWord>& words);

  // The alignment bench of one file: the native aligner on the whole file and three times on a
  // 20 s piece, the external one-shot aligner on the whole file, and how far the native
  // alignments' word boundaries lie from the one-shot one's. `words` are the transcriber's,
  // `chunked` its own aligned words (on the file's timeline). {"error": "no audio"} when the
  // file gives no 16 kHz audio.
  static nlohmann::json benchAlign(platform::MainLoop& loop, const std::string& path,
                                   const std::vector<TranscriptWord>& words,
                                   const std::optional<std::vector<TranscriptWord>>& chunked);

  // How far the word boundaries of two alignments lie apart, in ms; words pair by position.
  // Two empty lists have no differences, so no median, p90 or max.
  struct BoundaryStats {
    int64_t edges = 0;  // two per word
    std::optional<int64_t> median, p90, max;
    int64_t over40ms = 0;
    int64_t exact = 0;
    friend bool operator==(const BoundaryStats&, const BoundaryStats&) = default;
  };
  // Nothing when either list is missing or their lengths differ.
  static std::optional<BoundaryStats> delta(const std::optional<std::vector<TranscriptWord>>& a,
                                            const std::optional<std::vector<TranscriptWord>>& b);
  // The bench's 20 s piece of `samples` 16 kHz samples, [start, end) in ms: the first 20 s of a
  // short file, the last 20 s of one up to 50 s, 30 s to 50 s of a longer one.
  static std::pair<int64_t, int64_t> benchPiece(size_t samples);
  // Writes the diagnosis through a temporary file renamed into place; 1 (with the reason on
  // standard error) when it cannot be written, else 0.
  static int diagnoseScreen(const std::string& out, const std::string& bundleID);
};

}  // namespace recorder
