// The control API's request reading: chunks into the connection reader, the request parser on the
// header block, then the body of a request whose declared length is within bounds.
#include <algorithm>

#include "recorder/app/control/local_server.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using recorder::LocalServer;
  std::string_view input = fuzz::text(data, size);
  // The first byte picks the chunk size, so requests split anywhere are read too.
  const size_t chunk = input.empty() ? 1 : 1 + static_cast<unsigned char>(input.front()) * 16;
  if (!input.empty()) input.remove_prefix(1);
  LocalServer::Reader reader;
  auto next = [&] {
    const size_t n = std::min({chunk, input.size(), LocalServer::Reader::kChunk});
    const auto state = reader.add(input.substr(0, n));
    input.remove_prefix(n);
    return state;
  };
  auto state = LocalServer::Reader::State::NeedMore;
  while (state == LocalServer::Reader::State::NeedMore && !input.empty()) state = next();
  LocalServer::contentLength(fuzz::text(data, size));
  if (state != LocalServer::Reader::State::Header) return 0;
  for (bool sameUser : {false, true}) {
    const auto parsed = LocalServer::parse(reader.header(), {8123, sameUser});
    if (const auto* response = std::get_if<LocalServer::Response>(&parsed)) LocalServer::wire(*response);
  }
  if (reader.declaredLength() > LocalServer::Reader::kMaxBody) return 0;
  while (!reader.complete() && !input.empty()) next();
  if (reader.complete()) reader.takeBody();
  return 0;
}
