// The JSON reader every other reader rests on: parse, encode again, and read whole numbers.
#include "platform/core/data/excerpt.h"
#include "platform/core/data/json.h"
#include "platform/core/data/numbers.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  platform::excerpt(input);
  platform::parseNumber(input);
  platform::parseSeconds(input);
  const auto value = platform::parseJson(input);
  if (!value) return 0;
  const std::string again = platform::encodeCompact(*value, platform::InvalidUtf8::Replace);
  if (!platform::parseJson(again)) __builtin_trap();  // what the encoder writes reads back
  const platform::Json copy = *value;
  if (copy != *value) __builtin_trap();
  const auto visit = [](const platform::Json& v, auto& self) -> void {
    platform::jsonInteger(v);
    if (v.is_structured())
      for (const auto& child : v) self(child, self);
  };
  visit(*value, visit);
  return 0;
}
