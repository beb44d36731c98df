// The speaker database's records: a speaker list, one speaker and one raw embedding from JSON.
#include "platform/core/error.h"
#include "speech/diarization/streaming/speakers/speaker.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  try {
    const auto speakers = auralith::Speaker::listFromJson(input);
    auralith::Speaker::listFromJson(auralith::Speaker::toJson(speakers));  // what is written reads back
  } catch (const platform::Error&) {
  }
  try {
    auralith::Speaker::fromJson(input);
  } catch (const platform::Error&) {
  }
  try {
    auralith::RawEmbedding::fromJson(input);
  } catch (const platform::Error&) {
  }
  return 0;
}
