// MCP: the JSON-RPC 2.0 framing of the recorder's Model Context Protocol endpoint (streamable
// HTTP transport: one POST per message or batch). It turns a POST body into calls of one method
// handler and the handler's results and errors into the reply body. It knows nothing about
// recording; the methods are the recorder MCP server's.
//
//   auto reply = co_await MCP::respond(body, [](std::string method, platform::Json params, MCP::Progress progress)
//                                                 -> platform::Task<platform::Json> { ... });
//   // reply: the body to send with 200, or none (202, empty body)
//
// A request that asks for progress (params._meta.progressToken, a string or a number) from a
// client that takes server-sent events is answered as an event stream: the stream starts at once,
// each progress the handler reports goes out as a notifications/progress event with the token as
// given, and the response is the last event. Every other answer is one JSON body.
//
// A batch (a JSON array) takes at most kMaxBatch messages, answered one after the other, the main
// loop serving others between them; an element that is not an object is answered with -32600
// "Invalid Request" and id null, and a larger batch with one -32600 error and none of it handled.
// A batch is answered as one JSON body: its requests report no progress.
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
#include <string_view>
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

// Tells the client how far a request has got: `progress` grows from one call to the next, and
// `message` says in words where it is. Empty when the request asked for no progress or its answer
// is not an event stream.
using Progress = std::function<void(double progress, const std::string& message)>;

using Handler =
    std::function<platform::Task<platform::Json>(std::string method, platform::Json params, Progress progress)>;

// Where an answer goes out as server-sent events: `start` once, before any event (the answer's
// headers go out), then `send` with each event's bytes.
struct EventStream {
  std::function<void()> start;
  std::function<void(std::string_view bytes)> send;
};

// The reply body for a POST body, or none when nothing is to be answered. `stream`: the client
// takes server-sent events, and this is where they go. The reply to a request answered as an
// event stream is its last event.
platform::Task<std::optional<std::string>> respond(std::string body, Handler handler,
                                                   std::optional<EventStream> stream = std::nullopt);

// A tool result of one text item: {"content":[{"type":"text","text":…}],"isError":…}.
platform::Json text(const std::string& text, bool isError);

}  // namespace recorder::MCP
