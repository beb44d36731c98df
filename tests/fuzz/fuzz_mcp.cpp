// The MCP endpoint's JSON-RPC framing: a POST body in, a reply body out.
#include "platform/core/concurrency/main_loop.h"
#include "recorder/app/control/mcp/mcp.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::MainLoop loop;
  recorder::MCP::Handler handler = [](std::string method, platform::Json params) -> platform::Task<platform::Json> {
    if (method == "echo") co_return params;
    if (method == "tools/call") co_return recorder::MCP::text(params.dump(), false);
    throw recorder::MCP::RPCError(-32601, "Method not found: " + method);
  };
  auto run = [](std::string body, recorder::MCP::Handler h) -> platform::Task<> {
    const auto reply = co_await recorder::MCP::respond(std::move(body), std::move(h));
    if (reply && !platform::parseJson(*reply)) __builtin_trap();  // every reply is JSON
  };
  auto handle = platform::spawn(loop, run(std::string(fuzz::text(data, size)), handler));
  loop.runUntil([&] { return handle.isDone(); }, std::chrono::seconds(10));
  if (!handle.isDone()) __builtin_trap();
  return 0;
}
