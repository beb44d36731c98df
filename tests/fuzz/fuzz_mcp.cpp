// The MCP endpoint's JSON-RPC framing: a POST body in, a reply body (or an event stream, for a
// request that asks for progress) out.
#include <string_view>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/app/control/mcp/mcp.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::MainLoop loop;
  recorder::MCP::Handler handler = [](std::string method, platform::Json params,
                                      recorder::MCP::Progress progress) -> platform::Task<platform::Json> {
    if (method == "echo") co_return params;
    if (method == "tools/call") {
      if (progress) progress(1, params.dump());
      co_return recorder::MCP::text(params.dump(), false);
    }
    throw recorder::MCP::RPCError(-32601, "Method not found: " + method);
  };
  auto run = [](std::string body, recorder::MCP::Handler h) -> platform::Task<> {
    std::string events;
    bool streamed = false;
    recorder::MCP::EventStream stream{[&streamed] { streamed = true; },
                                      [&events](std::string_view bytes) { events.append(bytes); }};
    const auto reply = co_await recorder::MCP::respond(std::move(body), std::move(h), stream);
    if (streamed) {
      if (!reply) __builtin_trap();  // a request answered as a stream always ends with its answer
      events += *reply;
    } else if (reply && !platform::parseJson(*reply)) {
      __builtin_trap();  // every reply is JSON
    }
    // Every event the stream carried ends with a line of JSON.
    constexpr std::string_view kData = "data: ";
    for (size_t line = 0; line < events.size();) {
      const size_t end = events.find('\n', line);
      if (end == std::string::npos) __builtin_trap();  // every line of a stream ends
      const std::string_view text = std::string_view(events).substr(line, end - line);
      if (text.starts_with(kData) && !platform::parseJson(text.substr(kData.size()))) __builtin_trap();
      line = end + 1;
    }
  };
  auto handle = platform::spawn(loop, run(std::string(fuzz::text(data, size)), handler));
  loop.runUntil([&] { return handle.isDone(); }, std::chrono::seconds(10));
  if (!handle.isDone()) __builtin_trap();
  return 0;
}
