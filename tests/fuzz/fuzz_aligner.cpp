// Re-alignment of a saved take: its transcript sidecar (the input's first part) read, its words
// sent to an aligner whose reply is the input's second part (the external aligner's JSON), and the
// sidecar written back.
#include <stdlib.h>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/data/json.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/services/transcription/files/take_aligner.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Scratch scratch;
  static platform::MainLoop loop;
  static const bool once = [] {
    setenv("FRAMEWELL_TAKES_DIR", scratch.path().c_str(), 1);
    scratch.write("Take_F.mov", recorder::WordAligner::wavData(std::vector<float>(1600, 0.1f)));
    return true;
  }();
  (void)once;
  const auto files = fuzz::parts(fuzz::text(data, size), 2);
  scratch.write("Take_F_transcript.json", files[0]);
  const std::string reply = files[1];
  recorder::LiveTranscriber::Aligner aligner =
      [reply](recorder::LiveTranscriber::Words words,
              std::vector<float>) -> platform::Task<std::optional<recorder::LiveTranscriber::Words>> {
    const auto parsed = platform::parseJson(reply);
    const auto times = parsed ? recorder::WordAligner::externalTimes(*parsed) : std::nullopt;
    if (!times) co_return std::nullopt;
    co_return recorder::WordAligner::merge(words, *times);
  };
  auto run = [](recorder::LiveTranscriber::Aligner a) -> platform::Task<> {
    co_await recorder::TakeAligner::align("Take_F", std::move(a));
  };
  auto handle = platform::spawn(loop, run(std::move(aligner)));
  loop.runUntil([&] { return handle.isDone(); }, std::chrono::seconds(20));
  if (!handle.isDone()) __builtin_trap();  // a sidecar that keeps the take "already aligning"
  return 0;
}
