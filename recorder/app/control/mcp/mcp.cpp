#include "recorder/app/control/mcp/mcp.h"

#include "recorder/app/control/json_reply.h"

namespace recorder::MCP {

using platform::Json;

const std::vector<std::string> supportedVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

// An error of the framing itself, tied to no request.
Json framingError(int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", code}, {"message", message}}}};
}

// The progress token a request carries, if it is one that can be echoed (a string or a number).
std::optional<Json> progressToken(const Json& message) {
  auto id = message.find("id");
  auto params = message.find("params");
  if (id == message.end() || id->is_null() || params == message.end() || !params->is_object()) return std::nullopt;
  auto meta = params->find("_meta");
  if (meta == params->end() || !meta->is_object()) return std::nullopt;
  auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number())) return std::nullopt;
  return *token;
}

std::string event(const Json& message) {
  return "event: message\ndata: " + platform::encodeCompact(message, platform::InvalidUtf8::Replace) + "\n\n";
}

// The answer to one message, or none for a notification.
platform::Task<std::optional<Json>> answer(Json message, const Handler& handler, const Progress& progress) {
  auto id = message.find("id");
  if (id == message.end() || id->is_null()) co_return std::nullopt;
  std::string method;
  if (auto m = message.find("method"); m != message.end() && m->is_string()) method = m->get<std::string>();
  Json params = Json::object();
  if (auto p = message.find("params"); p != message.end() && p->is_object()) params = *p;
  Json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
  std::optional<Json> error;
  try {
    platform::Task<Json> call = handler(std::move(method), std::move(params), progress);
    Json result = co_await std::move(call);
    platform::requireFinite(result);  // a result that cannot be written is the call's error
    reply["result"] = std::move(result);
  } catch (const RPCError& e) {
    error = Json{{"code", e.code}, {"message", e.what()}};
  } catch (const std::exception& e) {
    error = Json{{"code", -32603}, {"message", e.what()}};
  }
  if (error) reply["error"] = *error;
  co_return reply;
}

}  // namespace

platform::Task<std::optional<std::string>> respond(std::string body, Handler handler,
                                                   std::optional<EventStream> stream) {
  auto parsed = platform::parseJson(body);
  body = {};
  if (!parsed || !(parsed->is_object() || parsed->is_array())) co_return jsonText(framingError(-32700, "Parse error"));
  std::optional<Json> reply;
  if (parsed->is_object()) {
    if (auto token = stream ? progressToken(*parsed) : std::nullopt) {
      stream->start();
      Progress progress = [send = stream->send, token = *token](double value, const std::string& message) {
        send(event(
            {{"jsonrpc", "2.0"},
             {"method", "notifications/progress"},
             {"params", {{"progressToken", token}, {"progress", platform::jsonNumber(value)}, {"message", message}}}}));
      };
      reply = co_await answer(std::move(*parsed), handler, progress);
      co_return event(*reply);  // a request is always answered
    }
    reply = co_await answer(std::move(*parsed), handler, {});
  } else if (parsed->size() > kMaxBatch) {
    reply = framingError(-32600, "Batch of " + std::to_string(parsed->size()) + " messages: at most " +
                                     std::to_string(kMaxBatch) + " are taken in one request");
  } else {
    Json answers = Json::array();
    platform::Executor& loop = co_await platform::currentExecutor();
    for (Json& element : *parsed) {
      if (!element.is_object()) {
        answers.push_back(framingError(-32600, "Invalid Request"));
        continue;
      }
      if (auto a = co_await answer(std::move(element), handler, {})) answers.push_back(std::move(*a));
      // The loop serves others between the messages of a batch.
      co_await platform::resumeOn(loop);
    }
    if (!answers.empty()) reply = std::move(answers);
  }
  if (!reply) co_return std::nullopt;
  co_return platform::encodeCompact(*reply, platform::InvalidUtf8::Replace);
}

Json text(const std::string& text, bool isError) {
  return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

}  // namespace recorder::MCP
