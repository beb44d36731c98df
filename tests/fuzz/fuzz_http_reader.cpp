// The control API's request reading: chunks into the connection reader, then the request parser.
#include <algorithm>

#include "recorder/app/control/local_server.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  // The first byte picks the chunk size, so requests split anywhere are read too.
  const size_t chunk = input.empty() ? 1 : 1 + static_cast<unsigned char>(input.front()) * 16;
  if (!input.empty()) input.remove_prefix(1);
  recorder::LocalServer::Reader reader;
  auto state = recorder::LocalServer::Reader::State::NeedMore;
  while (state == recorder::LocalServer::Reader::State::NeedMore && !input.empty()) {
    const size_t n = std::min({chunk, input.size(), recorder::LocalServer::Reader::kChunk});
    state = reader.add(input.substr(0, n));
    input.remove_prefix(n);
  }
  recorder::LocalServer::contentLength(fuzz::text(data, size));
  if (state != recorder::LocalServer::Reader::State::Complete) return 0;
  for (bool sameUser : {false, true}) {
    const auto parsed = recorder::LocalServer::parse(reader.header(), reader.body(), {8123, sameUser});
    if (const auto* response = std::get_if<recorder::LocalServer::Response>(&parsed))
      recorder::LocalServer::wire(*response);
  }
  return 0;
}
