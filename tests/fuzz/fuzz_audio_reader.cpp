// The audio-file reader: any bytes as a media file, decoded to 16 kHz mono.
#include "platform/media/decode/audio_file_reader.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Scratch scratch;
  const auto file = scratch.write("input", fuzz::text(data, size));
  try {
    platform::AudioFileReader reader(file, {.sampleRate = 16000, .channels = 1});
    if (reader.hasAudio()) reader.readAll();
  } catch (const std::exception&) {
  }
  return 0;
}
