// Golden HTTP exchanges: a text file of cases, each a raw request and the exact reply expected,
// and a client that plays one request against a server running on the test's main loop.
//
// File format: "=== name" starts a case, ">>>" its request and "<<<" its reply; lines end in
// CR LF on the wire; "{port}" stands for the server's port. The request is its lines each ended
// by CR LF; the reply is its lines joined by CR LF, trailing blank lines dropped (a reply without a body
// ends with its blank line). A case without
// "<<<" expects the connection to be closed without a reply. Lines before the first case are
// comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/concurrency/main_loop.h"

namespace testing_support {

struct GoldenCase {
  std::string name;
  std::string request;
  std::string reply;  // empty: no reply
};

// Reads the cases of `relativePath` under the source tree ($ORVANTA_SOURCE_DIR).
std::vector<GoldenCase> readGoldenHttp(const std::filesystem::path& relativePath, uint16_t port);

// One request sent from a thread of its own; the reply is everything read until the server closes.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual bool done() const = 0;
  // What has been read so far (all of the reply once done).
  virtual std::string reply() const = 0;
};
std::shared_ptr<Exchange> startExchange(uint16_t port, std::string request);

// Sends `request` to 127.0.0.1:`port` and runs `loop` until the reply has been read (at most 60 s).
std::string exchange(platform::MainLoop& loop, uint16_t port, const std::string& request);

}  // namespace testing_support
