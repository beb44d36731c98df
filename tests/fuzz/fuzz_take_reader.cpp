// The take reader: a take's manifest, transcript and project file (the input's three parts) read
// back as a take with its clips.
#include "recorder/core/take/take.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const auto files = fuzz::parts(fuzz::text(data, size), 3);
  scratch.write("Take_F.mov", "");
  scratch.write("Take_F_sync.json", files[0]);
  scratch.write("Take_F_transcript.json", files[1]);
  scratch.write("Take_F_project.json", files[2]);
  // A clip naming the take itself reads the same files once more.
  try {
    const recorder::Take take = recorder::Take::load((scratch.path() / "Take_F.mov").string(), false);
    for (const auto& clip : take.clips)
      if (!clip.take) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
