// The filmstrip maker: any bytes as a movie, made into a filmstrip and poster.
#include "recorder/core/take/filmstrip.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const auto movie = scratch.write("Take_F.mov", fuzz::text(data, size));
  try {
    recorder::Filmstrip::make(movie, "Take_F", scratch.path());
  } catch (const std::exception&) {
  }
  return 0;
}
