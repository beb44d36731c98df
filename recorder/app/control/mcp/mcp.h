// MCP: the JSON-RPC 2.0 framing of the recorder's Model Context Protocol endpoint (streamable
// HTTP transport: one POST per message or batch, no server-sent events). It turns a POST body
// into calls of one method handler and the handler's results and errors into the reply body.
// It knows nothing about recording; the methods are the recorder MCP server's.
//
//   auto reply = co_await MCP::respond(body, [](std::string method, platform::Json params)
//                                                 -> platform::Task<platform::Json> { ... });
//   // reply: the body to send with 200, or none (202, empty body)
//
// A batch (a JSON array) takes at most kMaxBatch messages, answered one after the other, the main
// loop serving others between them; an element that is not an object is answered with -32600
// "Invalid Request" and id null, and a larger batch with one -32600 error and none of it handled.
//
// Threading: the main loop.
// Errors: a handler throws MCP::RPCError for a JSON-RPC error with its code and message; any
// other exception, and a result that cannot be written as JSON, becomes -32603 with its text.
// Nothing escapes respond.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/data/json.h"
#include "platform/core/concurrency/task.h"

namespace recorder::MCP {

// The most messages one batch may hold.
inline constexpr size_t kMaxBatch = 100;

// The protocol versions accepted at initialize, preferred first.
extern const std::vector<std::string> supportedVersions;

struct RPCError : std::runtime_error {
  RPCError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

using Handler = std::function<platform::Task<platform::Json>(std::string method, platform::Json params)>;

// The reply body for a POST body, or none when nothing is to be answered.
platform::Task<std::optional<std::string>> respond(std::string body, Handler handler);

// A tool result of one text item: {"content":[{"type":"text","text":…}],"isError":…}.
platform::Json text(const std::string& text, bool isError);

}  // namespace recorder::MCP
