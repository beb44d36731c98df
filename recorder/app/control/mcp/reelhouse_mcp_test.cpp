#include "recorder/app/control/mcp/reelhouse_mcp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/app/control/control_server.h"
#include "recorder/app/control/mcp/mcp.h"
#include "recorder/app/control/mcp/watch_app.h"
#include "recorder/app/control/testing/control_fixture.h"
#include "tests/support/desktop_folders.h"
#include "tests/support/golden_http.h"

namespace {

using platform::Json;
using recorder::ControlServer;
using recorder::ReelhouseMCP;
using recorder::testing::ControllerFixture;
using recorder::testing::fakeEnvironment;
using Phase = recorder::RecorderController::Phase;

platform::Task<> handleInto(ReelhouseMCP& mcp, std::string body, std::optional<std::optional<std::string>>* out) {
  out->emplace(co_await mcp.handle(std::move(body)));
}

// Calls one tool through the JSON-RPC layer, moving the fixture's clock on in 25 ms steps while
// it waits and calling `meanwhile` between steps.
Json call(ControllerFixture& f, ReelhouseMCP& mcp, const std::string& tool, Json arguments,
          const std::function<void()>& meanwhile = {}) {
  Json request = {
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
  std::optional<std::optional<std::string>> reply;
  platform::spawn(f.loop, handleInto(mcp, request.dump(), &reply));
  f.loop.runUntilIdle();
  EXPECT_TRUE(f.until([&] {
    if (meanwhile) meanwhile();
    f.advance(0.025);
    return reply.has_value();
  }));
  if (!reply || !*reply) return Json();
  return Json::parse(**reply)["result"];
}

std::string text(const Json& result) { return result["content"][0]["text"]; }

// Every take has a live share, which gives the link `url` this long after the take stops.
void shareLinkAfter(ControllerFixture& f, std::chrono::nanoseconds after, const std::string& url) {
  f.brand.liveShare = true;
  f.credentials = recorder::ShareCredentials{"https://share.example", "t", true, false};
  f.shareLink = recorder::LiveShare::Link{url, false};
  f.shareAnswersAfter = after;
}

platform::Task<> respondInto(std::string body, recorder::MCP::Handler handler,
                             std::optional<std::optional<std::string>>* out,
                             std::optional<recorder::MCP::EventStream> stream = std::nullopt) {
  out->emplace(co_await recorder::MCP::respond(std::move(body), std::move(handler), std::move(stream)));
}

// A result that cannot be written as JSON (a NaN) is answered as an internal error, alone and in
// a batch, instead of being left unanswered.
TEST(MCP, AResultThatCannotBeEncodedIsAnsweredAsAnInternalError) {
  recorder::MCP::Handler handler = [](std::string method, Json, recorder::MCP::Progress) -> platform::Task<Json> {
    if (method == "fine") co_return Json{{"level", 0.5}};
    co_return Json{{"level", std::nan("")}};
  };
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"alone", R"({"jsonrpc":"2.0","id":7,"method":"nan"})"},
      {"in a batch", R"([{"jsonrpc":"2.0","id":7,"method":"nan"},{"jsonrpc":"2.0","id":8,"method":"fine"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MainLoop loop;
    std::optional<std::optional<std::string>> reply;
    platform::spawn(loop, respondInto(c.body, handler, &reply));
    ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(reply->has_value()) << "left unanswered";
    const Json parsed = Json::parse(**reply);
    const Json answer = parsed.is_array() ? parsed[0] : parsed;
    EXPECT_EQ(answer["id"], 7);
    EXPECT_FALSE(answer.contains("result"));
    EXPECT_EQ(answer["error"]["code"], -32603);
    EXPECT_EQ(answer["error"]["message"], "Non-finite number at /level");
    if (parsed.is_array()) {
      EXPECT_EQ(parsed[1]["result"]["level"], 0.5);
    }
  }
}

// A batch holds at most kMaxBatch messages; a larger one is refused whole, its messages unhandled.
// Between the messages of a batch the loop serves other work.
TEST(MCP, BatchesAreBoundedAndLetTheLoopServeOthers) {
  const auto batchOf = [](size_t n) {
    Json batch = Json::array();
    for (size_t i = 0; i < n; ++i) batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}});
    return batch.dump();
  };
  platform::MainLoop loop;
  bool othersServed = false;
  std::vector<bool> servedBefore;  // per handled message: whether the other work had run
  recorder::MCP::Handler handler = [&](std::string, Json, recorder::MCP::Progress) -> platform::Task<Json> {
    servedBefore.push_back(othersServed);
    co_return Json::object();
  };
  std::optional<std::optional<std::string>> reply;
  platform::spawn(loop, respondInto(batchOf(recorder::MCP::kMaxBatch + 1), handler, &reply));
  ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(reply->has_value());
  const Json refused = Json::parse(**reply);
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], -32600);
  EXPECT_EQ(refused["error"]["message"], "Batch of 101 messages: at most 100 are taken in one request");
  EXPECT_TRUE(servedBefore.empty());

  reply.reset();
  platform::spawn(loop, respondInto(batchOf(recorder::MCP::kMaxBatch), handler, &reply));
  loop.async([&] { othersServed = true; });
  ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ(Json::parse(**reply).size(), recorder::MCP::kMaxBatch);
  ASSERT_EQ(servedBefore.size(), recorder::MCP::kMaxBatch);
  EXPECT_FALSE(servedBefore.front());
  EXPECT_TRUE(servedBefore.back()) << "the whole batch ran in one go";
}

// A request that asks for progress, from a client that takes server-sent events, is answered as
// an event stream started at once: each progress its handler reports is a notifications/progress
// event carrying the token as given, and the response is the last event. Everything else is
// answered as before, with one JSON body and no stream.
TEST(MCP, ARequestThatAsksForProgressIsAnsweredAsAnEventStream) {
  recorder::MCP::Handler handler = [](std::string method, Json,
                                      recorder::MCP::Progress progress) -> platform::Task<Json> {
    if (progress) {
      progress(2, "two");
      progress(4.5, "four and a half");
    }
    co_return Json{{"method", method}};
  };
  const auto request = [](const Json& meta) {
    return Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", {{"_meta", meta}}}}.dump();
  };
  const auto progressEvents = [](const std::string& token) {
    return "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"message\":"
           "\"two\",\"progress\":2,\"progressToken\":" +
           token +
           "}}\n\n"
           "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"message\":"
           "\"four and a half\",\"progress\":4.5,\"progressToken\":" +
           token + "}}\n\n";
  };
  const std::string answer = R"({"id":3,"jsonrpc":"2.0","result":{"method":"tools/call"}})";
  const std::string lastEvent = "event: message\ndata: " + answer + "\n\n";
  struct Case {
    const char* name;
    std::string body;
    bool takesEvents;  // the client takes server-sent events
    std::string sent;  // what went out on the stream before the reply ("<start>" for its start)
    std::string reply;
  } cases[] = {
      {"a string token", request({{"progressToken", "wait-1"}}), true, "<start>" + progressEvents("\"wait-1\""),
       lastEvent},
      {"a numeric token", request({{"progressToken", 17}}), true, "<start>" + progressEvents("17"), lastEvent},
      {"no token", request(Json::object()), true, "", answer},
      {"a token that is neither string nor number", request({{"progressToken", Json::array({1})}}), true, "", answer},
      {"a client that takes no events", request({{"progressToken", "wait-1"}}), false, "", answer},
      {"a token in a batch", "[" + request({{"progressToken", "wait-1"}}) + "]", true, "", "[" + answer + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MainLoop loop;
    std::string sent;
    std::optional<recorder::MCP::EventStream> stream;
    if (c.takesEvents)
      stream = recorder::MCP::EventStream{[&] { sent += "<start>"; }, [&](std::string_view bytes) { sent += bytes; }};
    std::optional<std::optional<std::string>> reply;
    platform::spawn(loop, respondInto(c.body, handler, &reply, stream));
    ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(**reply, c.reply);
  }
}

// Outside input quoted in an answer (a resource's uri, a take's name, a method's or tool's name)
// is quoted by its beginning only.
TEST(ReelhouseMCP, LongOutsideInputIsQuotedByItsBeginning) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  ReelhouseMCP mcp(server, true);
  const std::string huge(8'000'000, 'u');
  const Json requests[] = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/read"}, {"params", {{"uri", huge}}}},
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", huge}},
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", huge}}}},
      {{"jsonrpc", "2.0"},
       {"id", 1},
       {"method", "tools/call"},
       {"params", {{"name", "wait_for_take"}, {"arguments", {{"take", huge}}}}}},
  };
  for (const Json& request : requests) {
    SCOPED_TRACE(request.dump().substr(0, 80));
    std::optional<std::optional<std::string>> reply;
    platform::spawn(f.loop, handleInto(mcp, request.dump(), &reply));
    ASSERT_TRUE(f.until([&] { return reply.has_value(); }));
    ASSERT_TRUE(reply->has_value());
    EXPECT_LT((*reply)->size(), 500u) << (*reply)->substr(0, 500);
    EXPECT_NE((*reply)->find(std::string(64, 'u') + "\u2026"), std::string::npos) << (*reply)->substr(0, 500);
  }
}

// One POST /mcp as sent by a client with `headers` (each line ended by CR LF).
std::string mcpPost(uint16_t port, const std::string& headers, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nx-reelhouse: 1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kEventStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

TEST(ReelhouseMCP, FramingOverHTTP) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  server.start();
  const uint16_t port = *server.listeningPort();
  for (const auto& g : testing_support::readGoldenHttp("recorder/app/control/testdata/mcp.http", port)) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(testing_support::exchange(f.loop, port, g.request), g.reply);
  }

  // A request with a progress token from a client whose Accept names text/event-stream is
  // answered as an event stream, the token echoed as given; without either, with plain JSON.
  // (The golden file's replies end their lines with CR LF; events end them with LF.)
  const auto ping = [](const Json& meta) {
    return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}, {"params", {{"_meta", meta}}}}.dump();
  };
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  const std::string json =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(pong.size()) +
      "\r\nConnection: close\r\n\r\n" + pong;
  const std::string events = kEventStreamHead + "event: message\ndata: " + pong + "\n\n";
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    std::string reply;
  } cases[] = {
      {"a string token", "Accept: application/json, text/event-stream\r\n", ping({{"progressToken", "p-1"}}), events},
      {"a numeric token", "Accept: text/event-stream\r\n", ping({{"progressToken", 5}}), events},
      {"no token", "Accept: application/json, text/event-stream\r\n", ping(Json::object()), json},
      {"a client that takes JSON only", "Accept: application/json\r\n", ping({{"progressToken", "p-1"}}), json},
      {"no Accept header", "", ping({{"progressToken", "p-1"}}), json},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(testing_support::exchange(f.loop, port, mcpPost(port, row.headers, row.body)), row.reply);
  }
}

// The server-sent events of one answer: each event's data as JSON.
std::vector<Json> eventData(std::string_view body) {
  std::vector<Json> events;
  for (size_t end; (end = body.find("\n\n")) != std::string_view::npos; body.remove_prefix(end + 2)) {
    const std::string_view prefix = "event: message\ndata: ";
    EXPECT_EQ(body.substr(0, prefix.size()), prefix);
    events.push_back(Json::parse(body.substr(prefix.size(), end - prefix.size())));
  }
  EXPECT_EQ(body, "") << "an event not ended";
  return events;
}

// A wait_for_take that asked for progress says every two seconds where the take is (recording,
// paused, then being saved while its live share has yet to give the link), and answers with the
// saved take as the stream's last event.
TEST(ReelhouseMCP, AWaitForTakeReportsProgressUntilTheTakeIsSaved) {
  ControllerFixture f;
  shareLinkAfter(f, std::chrono::seconds(2), "https://share.example/s/1");
  auto& c = f.make();
  auto environment = fakeEnvironment(f);
  environment.opensTakeInNext = false;
  ControlServer server(c, 0, environment);
  server.start();
  const uint16_t port = *server.listeningPort();
  f.rollFromHotkey();
  const std::string take = *c.currentBaseName();
  const Json request = {
      {"jsonrpc", "2.0"},
      {"id", 9},
      {"method", "tools/call"},
      {"params",
       {{"name", "wait_for_take"}, {"arguments", {{"timeoutSeconds", 60}}}, {"_meta", {{"progressToken", "wait-1"}}}}}};
  auto exchange = testing_support::startExchange(
      port, mcpPost(port, "Accept: application/json, text/event-stream\r\n", request.dump()));
  // The stream starts before any progress.
  ASSERT_TRUE(f.until([&] { return exchange->reply().size() >= kEventStreamHead.size(); }));
  EXPECT_EQ(exchange->reply(), kEventStreamHead);
  const auto reported = [&] { return eventData(exchange->reply().substr(kEventStreamHead.size())); };

  for (int step = 0; step < 180; ++step) f.advance(0.025);  // 4.5 s
  ASSERT_TRUE(f.until([&] { return reported().size() == 2; }));
  c.togglePause();
  for (int step = 0; step < 80; ++step) f.advance(0.025);  // 6.5 s
  ASSERT_TRUE(f.until([&] { return reported().size() == 3; }));
  c.togglePause();
  c.stop();
  ASSERT_TRUE(f.until([&] {
    f.advance(0.025);
    return exchange->done();
  }));

  const std::vector<Json> events = reported();
  const std::pair<int, std::string> progress[] = {
      {2, take + " is recording: 2 s so far."},
      {4, take + " is recording: 4 s so far."},
      {6, take + " is paused at 5 s."},
      {8, take + " is being saved."},
  };
  const size_t reports = std::size(progress);
  ASSERT_EQ(events.size(), reports + 1) << exchange->reply();
  for (size_t i = 0; i < reports; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(
        events[i],
        (Json{{"jsonrpc", "2.0"},
              {"method", "notifications/progress"},
              {"params",
               {{"progressToken", "wait-1"}, {"progress", progress[i].first}, {"message", progress[i].second}}}}));
  }
  EXPECT_EQ(events[reports]["id"], 9);
  EXPECT_EQ(events[reports]["result"]["isError"], false);
  const std::string said = events[reports]["result"]["content"][0]["text"];
  EXPECT_EQ(said.rfind("Saved " + take + " (", 0), 0u) << said;
  EXPECT_NE(said.find("\nShare link (plays now, copied to the clipboard): https://share.example/s/1\n"),
            std::string::npos)
      << said;
}

// A take's answer comes once the take is saved, without the clock moving on: with no live share
// nothing waits for a link, and a share that answers late has its link in the answer.
TEST(ReelhouseMCP, TheAnswerComesOnceTheTakeIsSaved) {
  struct Row {
    const char* name;
    std::string tool;  // stop_recording, or wait_for_take while the island's Stop ends the take
    std::optional<std::chrono::milliseconds> shareAnswersAfter;  // none: no live share
  };
  const Row rows[] = {
      {"stop_recording, no live share", "stop_recording", std::nullopt},
      {"stop_recording, the link 2 s after the stop", "stop_recording", std::chrono::seconds(2)},
      {"wait_for_take, no live share", "wait_for_take", std::nullopt},
      {"wait_for_take, the link 2 s after the stop", "wait_for_take", std::chrono::seconds(2)},
  };
  const std::string url = "https://share.example/s/1";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    if (row.shareAnswersAfter) shareLinkAfter(f, *row.shareAnswersAfter, url);
    auto& c = f.make();
    ControlServer server(c, 0, fakeEnvironment(f));
    ReelhouseMCP mcp(server, /*opensTakeInNext=*/false);
    f.rollFromHotkey();
    const std::string take = *c.currentBaseName();
    const Json request = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "tools/call"},
                          {"params", {{"name", row.tool}, {"arguments", Json::object()}}}};
    std::optional<std::optional<std::string>> reply;
    platform::spawn(f.loop, handleInto(mcp, request.dump(), &reply));
    f.loop.runUntilIdle();
    if (row.tool == "wait_for_take") c.stop();
    // The clock moves on until the take is saved, and no further.
    ASSERT_TRUE(f.until([&] {
      f.advance(0.01);
      return c.phase() == Phase::idle;
    }));
    ASSERT_TRUE(f.until([&] { return reply.has_value(); })) << "the answer waits for the clock";
    ASSERT_TRUE(reply->has_value());
    const std::string said = text(Json::parse(**reply)["result"]);
    EXPECT_EQ(said.rfind("Saved " + take + " (", 0), 0u) << said;
    const std::string link = row.shareAnswersAfter ? "Share link (plays now, copied to the clipboard): " + url : "";
    EXPECT_EQ(said.substr(said.find('\n') + 1, link.size() + 1), link + "\n") << said;
  }
}

TEST(ReelhouseMCP, ToolDescriptors) {
  Json tools = ReelhouseMCP::recorderTools();
  ASSERT_EQ(tools.size(), 4u);
  const char* names[] = {"start_recording", "stop_recording", "wait_for_take", "recording_status"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const Json& t = tools[i];
    EXPECT_EQ(t["name"], names[i]);
    EXPECT_EQ(t.contains("title"), i != 2);
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_FALSE(t["inputSchema"].contains("required"));
    EXPECT_EQ(t["annotations"]["readOnlyHint"], i == 3);
    EXPECT_EQ(t["annotations"]["idempotentHint"], i >= 2);
    EXPECT_EQ(t["annotations"]["destructiveHint"], false);
    EXPECT_EQ(t["annotations"]["openWorldHint"], false);
  }
  EXPECT_EQ(tools[2]["annotations"]["title"], "Wait for the take");
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["microphone"], (Json{{"type", "boolean"}}));
  EXPECT_EQ(tools[1]["inputSchema"]["properties"], Json::object());
  EXPECT_NE(tools[0]["description"].get<std::string>().find("rolling \u2014 or"), std::string::npos);
}

TEST(ReelhouseMCP, AWholeTakeThroughTheTools) {
  testing_support::DesktopFolders desktop;
  desktop.registerApplication("x-scheme-handler/orvanta", "orvanta-editor.desktop", "true %u");
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  ReelhouseMCP mcp(server, true);
  auto warmSources = [&] {
    if (c.phase() == Phase::warming) {
      f.screenFrame();
      f.cameraFrame();
      f.micAudio();
    }
  };

  Json status = Json::parse(text(call(f, mcp, "recording_status", Json::object())));
  EXPECT_EQ(status["phase"], "idle");

  Json nothing = call(f, mcp, "stop_recording", Json::object());
  EXPECT_EQ(text(nothing), "Nothing is recording.");
  EXPECT_EQ(nothing["isError"], true);

  Json started =
      call(f, mcp, "start_recording", {{"camera", true}, {"microphone", true}, {"systemAudio", false}}, warmSources);
  ASSERT_EQ(c.phase(), Phase::rolling);
  const std::string take = *c.currentBaseName();
  EXPECT_EQ(started["isError"], false);
  EXPECT_EQ(text(started), "Recording " + take +
                               " (camera + mic + screen). Tell the user it's rolling and to stop with Alt+Shift+N or "
                               "the island's Stop when they're done; call wait_for_take now so you get the take the "
                               "moment it ends.");

  // A take that cannot arrive is refused at once; the rolling one times out and says so.
  Json unknown = call(f, mcp, "wait_for_take", {{"take", "Take_1999-01-01-00.00.00"}});
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_EQ(text(unknown), "No take named Take_1999-01-01-00.00.00 is recording.");
  Json still = call(f, mcp, "wait_for_take", {{"timeoutSeconds", 0}});
  EXPECT_EQ(still["isError"], false);
  EXPECT_EQ(text(still), "Still recording after 1 s \u2014 call wait_for_take again.");

  f.advance(2.0);
  Json saved = call(f, mcp, "stop_recording", Json::object());
  ASSERT_TRUE(c.lastTake());
  EXPECT_EQ(saved["isError"], false);
  char duration[16];
  std::snprintf(duration, sizeof duration, "%.1f", std::round(c.lastTake()->durationMs / 100) / 10);
  EXPECT_EQ(text(saved), "Saved " + take + " (" + duration +
                             " s, with camera).\n\n\nIt opens in Orvanta (orvanta://take/" + take +
                             ").\nTranscript: hello world");

  // After the save, waiting without a name gives the last take the same way.
  EXPECT_EQ(text(call(f, mcp, "wait_for_take", Json::object())), text(saved));
}

// A start names the sources the take really records: a camera asked for that is not there, or a
// microphone that did not start, is not among them, in the answer and in the status.
TEST(ReelhouseMCP, AStartNamesTheSourcesThatReallyRecord) {
  struct Row {
    const char* name;
    bool camera;  // a camera to record with; else none is connected
    bool micStarts;
    const char* parts;
    std::string without;  // what the answer says of the missing camera
    Json takeSources;
  };
  const Row rows[] = {
      {"no camera",
       false,
       true,
       "mic + screen",
       " \u2014 without the camera: " + recorder::CameraMicSource::noCameraText(),
       {{"camera", false}, {"microphone", true}, {"systemAudio", false}}},
      {"a microphone that does not start",
       true,
       false,
       "camera + screen",
       "",
       {{"camera", true}, {"microphone", false}, {"systemAudio", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerFixture f;
    if (!row.camera) f.system.cameras.clear();
    if (!row.micStarts) f.system.microphoneStartError = platform::Error(platform::PulseAudioCode::access, "gone");
    auto& c = f.make();
    ControlServer server(c, 0, fakeEnvironment(f));
    ReelhouseMCP mcp(server, true);
    auto warmSources = [&] {
      if (c.phase() != Phase::warming) return;
      f.screenFrame();
      if (row.camera) f.cameraFrame();
      if (row.micStarts) f.micAudio();
    };
    const Json asked = {{"camera", true}, {"microphone", true}, {"systemAudio", false}};
    Json started = call(f, mcp, "start_recording", asked, warmSources);
    if (!row.camera) {
      // The first answer says the camera couldn't start; asked again, the take rolls without it.
      EXPECT_EQ(started["isError"], true);
      ASSERT_EQ(c.phase(), Phase::ready);
      started = call(f, mcp, "start_recording", asked);
    }
    ASSERT_EQ(c.phase(), Phase::rolling);
    EXPECT_EQ(started["isError"], false);
    EXPECT_EQ(text(started), "Recording " + *c.currentBaseName() + " (" + row.parts + ")" + row.without +
                                 ". Tell the user it's rolling and to stop with Alt+Shift+N or the island's Stop when "
                                 "they're done; call wait_for_take now so you get the take the moment it ends.");
    Json status = Json::parse(text(call(f, mcp, "recording_status", Json::object())));
    EXPECT_EQ(status["takeSources"], row.takeSources);
    EXPECT_EQ(status["sources"], (Json{{"camera", true}, {"microphone", true}, {"systemAudio", false}}));
    f.stopAndWait();
    ASSERT_TRUE(c.lastTake());
    EXPECT_EQ(c.lastTake()->webcam.has_value(), row.camera);
  }
}

// Without a speech model the answer says so instead of passing the take off as silent; the
// status's last take carries the same text.
TEST(ReelhouseMCP, ATakeWithoutASpeechModel) {
  ControllerFixture f;
  f.transcriberMissing = "the speech model is not installed \u2014 no network: the model hub could not be reached";
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  ReelhouseMCP mcp(server, /*opensTakeInNext=*/false);
  f.rollFromHotkey();
  const std::string take = *c.currentBaseName();
  f.advance(2.0);
  const std::string said = text(call(f, mcp, "stop_recording", Json::object()));
  EXPECT_EQ(said.substr(said.rfind('\n') + 1),
            "No transcript: the speech model is not installed \u2014 no network: the model hub could not be reached");
  EXPECT_EQ(said.find("(no speech)"), std::string::npos);
  Json status = Json::parse(text(call(f, mcp, "recording_status", Json::object())));
  EXPECT_EQ(status["lastTake"]["noTranscript"],
            "no transcript: the speech model is not installed \u2014 no network: the model hub could not be reached");
  EXPECT_FALSE(status["lastTake"].contains("transcript"));
}

// Where no application takes orvanta:// links, the take goes nowhere: the answer says where it is.
TEST(ReelhouseMCP, WithoutAnEditorTheAnswerSaysWhereTheTakeIs) {
  testing_support::DesktopFolders desktop;
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  ReelhouseMCP mcp(server, /*opensTakeInNext=*/true);
  f.rollFromHotkey();
  f.advance(2.0);
  const std::string said = text(call(f, mcp, "stop_recording", Json::object()));
  ASSERT_TRUE(c.lastTake());
  EXPECT_NE(said.find("\nIt's saved at " + c.lastTake()->screen.string() + ".\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("orvanta://"), std::string::npos) << said;
}

TEST(ReelhouseMCP, ACancelledTakeAndNoEditor) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  ReelhouseMCP mcp(server, /*opensTakeInNext=*/false);
  f.rollFromHotkey();
  const std::string take = *c.currentBaseName();
  c.cancel();
  ASSERT_TRUE(recorder::testing::waitForDiscard(f));
  Json cancelled = call(f, mcp, "wait_for_take", {{"take", take}});
  EXPECT_EQ(text(cancelled), "The user cancelled that take on the island, so nothing was saved.");
  EXPECT_EQ(cancelled["isError"], false);
}

TEST(WatchApp, ResourceServesTheSelfContainedPage) {
  Json contents = recorder::WatchApp::contents();
  EXPECT_EQ(contents["uri"], "ui://orvanta/watch.html");
  EXPECT_EQ(contents["mimeType"], "text/html;profile=mcp-app");
  EXPECT_EQ(contents["_meta"],
            (Json{{"ui", {{"prefersBorder", false}, {"csp", {{"resourceDomains", Json::array()}}}}}}));
  const std::string page = contents["text"];
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  // Nothing is loaded from elsewhere, and tool data goes in as text only.
  for (const char* outside : {"http://", "https://", "src=\"", "@import", "innerHTML", "insertAdjacentHTML"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

}  // namespace
