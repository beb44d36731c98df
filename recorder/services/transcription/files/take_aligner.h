// TakeAligner: re-times the words of a saved take. It reads the take's transcript sidecar and
// sync manifest in the recordings folder, reads the take's audio (the camera movie when it has
// audio, else the screen movie) as 16 kHz mono, moves the words onto that audio's timeline, runs
// the word aligner over the whole take and rewrites the sidecar with "aligned" true. Entries of
// "words" it cannot read (no text or times) stay in the file as they were. The answer is a
// one-line status text for the control interface.
//
// Threading: `align` may be awaited from any executor; the reading runs on a background queue.
// Calls for one take are refused while one runs ("already aligning").
// Errors: never thrown; every failure is a status text and leaves the sidecar as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/concurrency/task.h"
#include "recorder/services/transcription/live/live_transcriber.h"

namespace recorder {

class TakeAligner {
 public:
  // "aligned <n> words in <ms> ms" or one of the refusals ("already aligning", "no transcript",
  // "already aligned", "no words", "refused: the sync manifest names a file outside the take's
  // folder", "couldn't read audio", "aligner unavailable", "take was trashed", "write failed: …"). `aligner` defaults to WordAligner::align.
  static platform::Task<std::string> align(std::string base, LiveTranscriber::Aligner aligner = {});
  // A movie's first audio track as 16 kHz mono samples, with the time of its first sample in ms;
  // nothing when it has no audio, cannot be read or yields no samples.
  static std::optional<std::pair<std::vector<float>, double>> read16k(const std::filesystem::path& movie);
  // True for a name of a file directly inside a folder: not empty, not "." or "..", no "/".
  static bool isPlainFileName(const std::string& name);
  // The word with its three times moved by `byMs`, rounded (halves away from zero), never below 0.
  static TranscriptWord movedBy(const TranscriptWord& word, double byMs);
};

}  // namespace recorder
