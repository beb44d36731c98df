// SelfTest: the recorder's diagnostic modes of the speech model and the screen.
//   --selftest-transcribe <files…>  each file's audio through the take's live transcription path,
//                                   one JSON summary per file
//   --selftest-load             how long the speech model takes to become ready in a fresh process
//   --diagnose-screen <out>     how this process sees screen capture, as a JSON file at <out>
//
// Threading: the main thread, one mode per process.
#pragma once

#include <string>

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
  // Writes the diagnosis through a temporary file renamed into place; 1 (with the reason on
  // standard error) when it cannot be written, else 0.
  static int diagnoseScreen(const std::string& out, const std::string& bundleID);
};

}  // namespace recorder
