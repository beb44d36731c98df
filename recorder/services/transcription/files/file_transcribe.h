// FileTranscribe: the recorder's "--transcribe-file <input> --out <output>" mode. It transcribes
// a media file's first audio track with the live transcriber (quiet files boosted by a gain
// measured over the whole track), writes the transcript sidecar to the output, aligns the words
// and rewrites the sidecar when that works. Progress goes to standard output as JSON lines
// ("words", "aligned" or "unaligned", "done"); diagnostics go to standard error.
//
// Exit statuses: 0 when "done" was reached (also for a readable file without audio, which gets
// an empty sidecar); 1 when the input cannot be read ("transcribe-file: can't read the audio of
// <input>", checked first), the sidecar cannot be written, or the speech model cannot be loaded
// ("transcribe-file: the speech model is not installed — <reason>").
//
// Threading: `run` is a task for the program's main loop; reading and feeding run on a queue of
// their own.
#pragma once

#include <string>

#include "platform/core/concurrency/task.h"

namespace recorder {

class FileTranscribe {
 public:
  static platform::Task<int> run(std::string path, std::string out);
  // The gain for a track with these samples: raises quiet audio by at least 1.41 (about 3 dB),
  // keeping its peak under 0.89 and its RMS under 0.1, never above 40; else 1.
  static float quietGain(double sumOfSquares, int64_t count, float peak);
};

}  // namespace recorder
