#include "recorder/app/control/local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/core/data/json.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/time/clock.h"
#include "platform/net/tcp.h"
#include "recorder/app/control/json_reply.h"
#include "tests/support/golden_http.h"

namespace {

using recorder::LocalServer;
using State = LocalServer::Reader::State;
using testing_support::GoldenCase;

const std::string kHeader = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";

TEST(LocalServerReader, AHeaderBlockArrivingByteByByteCompletesAtTheBlankLine) {
  const std::string request = "GET /status HTTP/1.1\r\nx-reelhouse: 1\r\n\r\n";
  LocalServer::Reader reader;
  for (size_t i = 0; i + 1 < request.size(); ++i) ASSERT_EQ(reader.add(request.substr(i, 1)), State::NeedMore) << i;
  EXPECT_EQ(reader.add(request.substr(request.size() - 1)), State::Header);
  EXPECT_EQ(reader.header(), "GET /status HTTP/1.1\r\nx-reelhouse: 1");
  EXPECT_TRUE(reader.complete());
  EXPECT_EQ(reader.takeBody(), "");
}

TEST(LocalServerReader, HeaderLimits) {
  const size_t cap = LocalServer::Reader::kMaxHeader;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    State last;
  };
  const Case cases[] = {
      {"a header block of the cap", {std::string(cap, 'a'), "\r\n\r\n"}, State::Header},
      {"one byte over the cap", {std::string(cap, 'a'), "b\r\n\r\n"}, State::HeaderTooLarge},
      {"over the cap with the blank line in the same chunk",
       {std::string(cap - 10, 'a'), std::string(20, 'b') + "\r\n\r\n"},
       State::HeaderTooLarge},
      {"the cap and three bytes of a blank line may still end", {std::string(cap, 'a'), "\r\n\r"}, State::NeedMore},
      {"no blank line past the cap", {std::string(cap, 'a'), "\r\n\rb"}, State::HeaderTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer::Reader reader;
    for (size_t i = 0; i + 1 < c.chunks.size(); ++i) ASSERT_EQ(reader.add(c.chunks[i]), State::NeedMore);
    EXPECT_EQ(reader.add(c.chunks.back()), c.last);
  }
}

TEST(LocalServerReader, BodyLimits) {
  struct Case {
    const char* name;
    int64_t declared;
    std::string firstBody;  // body bytes in the header's chunk
    bool complete;
  };
  const Case cases[] = {
      {"body longer than declared is cut", 5, "helloEXTRA", true},
      {"no Content-Length reads an empty body", -1, "ignored", true},
      {"exactly 8 MiB is awaited", LocalServer::Reader::kMaxBody, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer::Reader reader;
    std::string head = kHeader + (c.declared >= 0 ? "Content-Length: " + std::to_string(c.declared) + "\r\n" : "");
    EXPECT_EQ(reader.add(head + "\r\n" + c.firstBody), State::Header);
    EXPECT_EQ(reader.complete(), c.complete);
    if (c.complete) {
      EXPECT_EQ(reader.takeBody(), c.firstBody.substr(0, std::max<int64_t>(c.declared, 0)));
    }
  }
  // The full 8 MiB in many chunks is served; bytes after it are not kept.
  LocalServer::Reader reader;
  ASSERT_EQ(reader.add(kHeader + "Content-Length: 8388608\r\n\r\n"), State::Header);
  EXPECT_EQ(reader.declaredLength(), 8388608);
  const std::string chunk(LocalServer::Reader::kChunk, 'x');
  for (int i = 0; i < 127; ++i) ASSERT_EQ(reader.add(chunk), State::NeedMore);
  EXPECT_EQ(reader.add(chunk + "more"), State::Complete);
  EXPECT_EQ(reader.takeBody().size(), 8388608u);
}

TEST(LocalServer, ContentLength) {
  struct Case {
    std::string header;
    int64_t length;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 12", 12},
      {"POST / HTTP/1.1\r\ncontent-LENGTH:\t 7 \t", 7},
      {"POST / HTTP/1.1\r\nContent-Length: +8", 8},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9", 3},
      {"POST / HTTP/1.1\r\nContent-Length: ten", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 5x", 0},
      {"POST / HTTP/1.1\r\nContent-Length:", 0},
      {"POST / HTTP/1.1\r\nContent-Length: -5", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999", 0},
      {"POST / HTTP/1.1\r\nContent-Length : 4", 0},
      {"POST / HTTP/1.1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalServer::contentLength(c.header), c.length) << c.header;
}

TEST(LocalServer, ReasonPhrases) {
  for (auto [status, phrase] : std::vector<std::pair<int, std::string>>{{200, "OK"},
                                                                        {202, "Accepted"},
                                                                        {400, "Bad Request"},
                                                                        {403, "Forbidden"},
                                                                        {404, "Not Found"},
                                                                        {405, "Method Not Allowed"},
                                                                        {409, "OK"}})
    EXPECT_EQ(LocalServer::reasonPhrase(status), phrase);
  EXPECT_EQ(
      LocalServer::wire({202, ""}),
      "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(LocalServer, GuardAndTarget) {
  const std::string guard = "\r\nHost: 127.0.0.1:4000\r\nx-reelhouse: 1";
  struct Case {
    const char* name;
    std::string header;
    bool sameUser;
    int refusal;  // 0: the request passes
    std::string path;
  };
  const Case cases[] = {
      {"passes", "GET /status HTTP/1.1" + guard, true, 0, "/status"},
      {"another user's socket", "GET /status HTTP/1.1" + guard, false, 403, ""},
      {"value true", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nx-reelhouse: true", true, 403, ""},
      {"value 01", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nx-reelhouse: 01", true, 403, ""},
      {"space before the colon", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nx-reelhouse : 1", true, 403, ""},
      {"origin", "GET /status HTTP/1.1" + guard + "\r\nOrigin: http://127.0.0.1:4000", true, 403, ""},
      {"no host", "GET /status HTTP/1.1\r\nx-reelhouse: 1", true, 403, ""},
      {"host without port", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nx-reelhouse: 1", true, 403, ""},
      {"host with another port", "GET /status HTTP/1.1\r\nHost: localhost:4001\r\nx-reelhouse: 1", true, 403, ""},
      {"empty header block", "", true, 400, ""},
      {"two Host headers", "GET /status HTTP/1.1" + guard + "\r\nHost: evil.example:4000", true, 400, ""},
      {"two Host headers, the same", "GET /status HTTP/1.1" + guard + "\r\nhost: 127.0.0.1:4000", true, 400, ""},
      {"one word, no guard", "GET", false, 400, ""},
      {"root stays", "GET / HTTP/1.1" + guard, true, 0, "/"},
      {"two slashes lose one", "GET /status// HTTP/1.1" + guard, true, 0, "/status/"},
      {"percent-decoded path", "GET /a%2Fb HTTP/1.1" + guard, true, 0, "/a/b"},
      {"bad escape", "GET /a%zz HTTP/1.1" + guard, true, 0, ""},
      {"not origin-form", "GET status HTTP/1.1" + guard, true, 0, ""},
      {"extra spaces between words", "GET   /status   HTTP/1.1" + guard, true, 0, "/status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = LocalServer::parse(c.header, {4000, c.sameUser});
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<LocalServer::Response>(parsed));
      const auto& r = std::get<LocalServer::Response>(parsed);
      EXPECT_EQ(r.status, c.refusal);
      EXPECT_EQ(r.body, c.refusal == 400 ? R"({"error":"bad request"})" : R"({"error":"forbidden"})");
    } else {
      ASSERT_TRUE(std::holds_alternative<LocalServer::Request>(parsed));
      EXPECT_EQ(std::get<LocalServer::Request>(parsed).path, c.path);
    }
  }
}

// The Accept header reaches the handler (several make one list), and whether it names a media
// type is read by its ranges, without their parameters and case.
TEST(LocalServer, AcceptHeaders) {
  const auto accept = [](const std::string& lines) {
    auto parsed = LocalServer::parse("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:9\r\nx-reelhouse: 1" + lines, {9, true});
    return std::get<LocalServer::Request>(parsed).accept;
  };
  EXPECT_EQ(accept(""), "");
  EXPECT_EQ(accept("\r\nAccept: application/json\r\naccept: text/event-stream"), "application/json, text/event-stream");
  struct Case {
    std::string accept;
    bool events;
  };
  const Case cases[] = {
      {"application/json, text/event-stream", true},
      {"text/event-stream", true},
      {"application/json,Text/Event-Stream;q=0.5", true},
      {" text/event-stream ", true},
      {"application/json", false},
      {"", false},
      {"text/event-streams", false},
      {"text/*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalServer::accepts(c.accept, "text/event-stream"), c.events) << c.accept;
}

TEST(LocalServer, InvalidUtf8InARequestNeverBreaksTheReply) {
  auto parsed =
      LocalServer::parse("POST /align?take=%FF%FE HTTP/1.1\r\nHost: 127.0.0.1:9\r\nx-reelhouse: 1", {9, true});
  ASSERT_TRUE(std::holds_alternative<LocalServer::Request>(parsed));
  const auto& request = std::get<LocalServer::Request>(parsed);
  EXPECT_EQ(recorder::jsonText({{"take", request.query.at("take")}}), "{\"take\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

// A reply that cannot be encoded (a number that is not finite) is a failure, never "{}" with the
// caller's success status.
TEST(LocalServer, AReplyThatCannotBeEncodedIsAServerError) {
  const auto response = recorder::jsonResponse(200, {{"seconds", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"reply could not be encoded"})");
  EXPECT_THROW(recorder::jsonText({{"seconds", std::numeric_limits<double>::infinity()}}), std::exception);
}

TEST(TcpSocketOwner, BothEndsOfALoopbackConnectionAreOurs) {
  auto listener = platform::TcpListener::loopback(0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::optional<platform::TcpStream> accepted;
  for (int i = 0; i < 1000 && !accepted; ++i) accepted = listener.accept().stream;
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->peerOwner(), std::optional<uid_t>(::getuid()));
  EXPECT_EQ(platform::tcpSocketOwner(accepted->local(), accepted->peer()), std::optional<uid_t>(::getuid()));
  // A socket that does not exist has no owner.
  EXPECT_EQ(platform::tcpSocketOwner(accepted->peer(), {0x7F000001, 1}), std::nullopt);
  ::close(client);
}

// Replies to every request with the request itself as JSON.
platform::Task<LocalServer::Response> echo(LocalServer::Request r) {
  co_return recorder::jsonResponse(200, {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
}

TEST(LocalServer, GoldenExchanges) {
  platform::MainLoop loop;
  LocalServer server(0, echo);
  server.start();
  ASSERT_TRUE(server.listeningPort());
  const uint16_t port = *server.listeningPort();
  for (const GoldenCase& c : testing_support::readGoldenHttp("recorder/app/control/testdata/local_server.http", port)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_support::exchange(loop, port, c.request), c.reply);
  }
}

TEST(LocalServer, ServesOthersWhileAHandlerWaits) {
  platform::MainLoop loop;
  bool release = false;
  LocalServer server(0, [&](LocalServer::Request r) -> platform::Task<LocalServer::Response> {
    while (r.path == "/slow" && !release) co_await platform::sleepFor(std::chrono::milliseconds(5));
    co_return recorder::jsonResponse(200, {{"path", r.path}});
  });
  server.start();
  const uint16_t port = *server.listeningPort();
  auto request = [port](const char* path) {
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nx-reelhouse: 1\r\n\r\n";
  };
  auto slow = testing_support::startExchange(port, request("/slow"));
  EXPECT_NE(testing_support::exchange(loop, port, request("/fast")).find(R"({"path":"/fast"})"), std::string::npos);
  EXPECT_FALSE(slow->done());
  release = true;
  ASSERT_TRUE(loop.runUntil([&] { return slow->done(); }, std::chrono::seconds(30)));
  EXPECT_NE(slow->reply().find(R"({"path":"/slow"})"), std::string::npos);
}

// A handler still waiting when its server goes (the recorder quitting mid-request) goes no further:
// it never wakes from its wait, and its connection closes without a reply.
TEST(LocalServer, AHandlerWaitingWhenTheServerGoesDoesNothingMore) {
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  auto wakes = std::make_shared<int>(0);
  auto server =
      std::make_unique<LocalServer>(0, [wakes](LocalServer::Request) -> platform::Task<LocalServer::Response> {
        while (*wakes < 1000) {
          co_await platform::sleepFor(std::chrono::milliseconds(25));
          ++*wakes;
        }
        co_return recorder::jsonResponse(200, {});
      });
  server->start();
  const uint16_t port = *server->listeningPort();
  auto pending = testing_support::startExchange(
      port, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nx-reelhouse: 1\r\n\r\n");
  ASSERT_TRUE(loop.runUntil(
      [&] {
        clock.advance(25'000'000);
        return *wakes >= 2;
      },
      std::chrono::seconds(30)));
  server.reset();
  const int before = *wakes;
  for (int i = 0; i < 10; ++i) {
    clock.advance(25'000'000);
    loop.runUntilIdle();
  }
  EXPECT_EQ(*wakes, before);
  ASSERT_TRUE(loop.runUntil([&] { return pending->done(); }, std::chrono::seconds(30)));
  EXPECT_EQ(pending->reply(), "");
}

// A client socket driven from the test's own thread, beside the server's loop: what it sends goes
// out without blocking, and what comes back is read whenever the test looks.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect completes in the listener's backlog, before any accept.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::fcntl(fd_, F_SETFL, O_NONBLOCK) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // Queues bytes to send; `pump` sends them as the server takes them.
  void send(std::string bytes) { pending_ += bytes; }
  // Sends what it can and reads what has come; whether the server has closed its side.
  bool pump() {
    while (!pending_.empty()) {
      ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      pending_.erase(0, size_t(n));
    }
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        reply_.append(buffer, size_t(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      return closed_;
    }
  }
  bool sent() const { return pending_.empty(); }
  const std::string& reply() const { return reply_; }
  int status() const { return reply_.size() > 12 ? std::atoi(reply_.substr(9, 3).c_str()) : 0; }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
  std::string reply_;
  bool closed_ = false;
};

std::string requestHead(uint16_t port, const std::string& line, int64_t contentLength, const std::string& more = "") {
  return line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more +
         "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// Runs `loop` until `client` has a whole reply and the server has closed.
bool untilAnswered(platform::MainLoop& loop, Client& client) {
  return loop.runUntil([&] { return client.pump(); }, std::chrono::seconds(60));
}

// Replies with the size of the body it was given.
platform::Task<LocalServer::Response> bodySize(LocalServer::Request r) {
  co_return recorder::jsonResponse(200, {{"path", r.path}, {"bytes", r.body.size()}});
}

// A request is refused on its header block: the body it declares is never waited for (the client
// has sent none and keeps its connection open).
TEST(LocalServer, RefusesOnTheHeadersBeforeAnyBody) {
  platform::MainLoop loop;
  LocalServer server(0, bodySize);
  server.start();
  const uint16_t port = *server.listeningPort();
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"no guard header", requestHead(port, "POST /mcp HTTP/1.1", LocalServer::Reader::kMaxBody), 403},
      {"a web page", requestHead(port, "POST /mcp HTTP/1.1", 1000, "x-reelhouse: 1\r\nOrigin: http://a.example\r\n"),
       403},
      {"a body over 8 MiB",
       requestHead(port, "POST /mcp HTTP/1.1", LocalServer::Reader::kMaxBody + 1, "x-reelhouse: 1\r\n"), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    ASSERT_TRUE(client.connected());
    client.send(c.head + "{\"jsonrpc\":");
    ASSERT_TRUE(untilAnswered(loop, client)) << client.reply();
    EXPECT_EQ(client.status(), c.status) << client.reply();
  }
}

TEST(LocalServer, AHeaderBlockOverItsCapIsRefused) {
  platform::MainLoop loop;
  LocalServer server(0, bodySize);
  server.start();
  const uint16_t port = *server.listeningPort();
  for (size_t size : {size_t(70'000), size_t(109'000)}) {
    SCOPED_TRACE(size);
    Client client(port);
    const std::string head = requestHead(port, "GET /status HTTP/1.1", 0, "x-reelhouse: 1\r\n");
    client.send(head.substr(0, head.size() - 2) + "x-filler: " + std::string(size, 'f') + "\r\n\r\n");
    ASSERT_TRUE(untilAnswered(loop, client));
    EXPECT_EQ(client.status(), 431) << client.reply().substr(0, 200);
  }
}

// The bodies of all connections share one budget: once the requests under way have declared it
// all, a request with a body is refused at once with 503, one without a body is still served, and
// a finished request gives its share back.
TEST(LocalServer, RequestBodiesShareOneBudget) {
  platform::MainLoop loop;
  LocalServer server(0, bodySize);
  server.start();
  const uint16_t port = *server.listeningPort();
  const int64_t body = LocalServer::Reader::kMaxBody;
  const std::string head = requestHead(port, "POST /mcp HTTP/1.1", body, "x-reelhouse: 1\r\n");
  std::vector<std::unique_ptr<Client>> holding;
  for (int64_t used = 0; used + body <= LocalServer::kBodyBudget; used += body) {
    holding.push_back(std::make_unique<Client>(port));
    holding.back()->send(head + std::string(1000, 'x'));
    holding.back()->pump();
  }
  loop.runUntilIdle();  // their header blocks have been read
  Client status(port);
  status.send(requestHead(port, "GET /status HTTP/1.1", 0, "x-reelhouse: 1\r\n"));
  ASSERT_TRUE(untilAnswered(loop, status));
  EXPECT_EQ(status.status(), 200);
  for (auto& h : holding) EXPECT_TRUE(h->reply().empty());

  Client refused(port);
  refused.send(requestHead(port, "POST /mcp HTTP/1.1", 10, "x-reelhouse: 1\r\n") + "0123456789");
  ASSERT_TRUE(untilAnswered(loop, refused));
  EXPECT_EQ(refused.status(), 503) << refused.reply();

  // One holder sends the rest of its body and is served; its share serves the next one.
  holding.front()->send(std::string(size_t(body) - 1000, 'x'));
  ASSERT_TRUE(untilAnswered(loop, *holding.front()));
  EXPECT_NE(holding.front()->reply().find(R"("bytes":8388608)"), std::string::npos) << holding.front()->reply();
  Client next(port);
  next.send(requestHead(port, "POST /mcp HTTP/1.1", 10, "x-reelhouse: 1\r\n") + "0123456789");
  ASSERT_TRUE(untilAnswered(loop, next));
  EXPECT_EQ(next.status(), 200) << next.reply();
}

// A connection that sends nothing, half a header block or half a body is answered 408 and closed
// once kTimeout has passed, and not before.
TEST(LocalServer, IdleAndSlowConnectionsAreClosed) {
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  LocalServer server(0, bodySize);
  server.start();
  const uint16_t port = *server.listeningPort();
  const std::string head = requestHead(port, "POST /mcp HTTP/1.1", 100, "x-reelhouse: 1\r\n");
  std::vector<std::unique_ptr<Client>> clients;
  for (const std::string& sent : {std::string(), head.substr(0, 20), head + std::string(50, 'x')}) {
    clients.push_back(std::make_unique<Client>(port));
    clients.back()->send(sent);
  }
  auto pumpAll = [&] {
    loop.runUntilIdle();
    for (auto& c : clients) c->pump();
    loop.runUntilIdle();
  };
  pumpAll();
  const auto second = std::chrono::seconds(1);
  for (auto waited = second; waited < LocalServer::kTimeout; waited += second) {
    clock.advance(std::chrono::nanoseconds(second).count());
    pumpAll();
    for (auto& c : clients) ASSERT_EQ(c->reply(), "") << waited.count() << " s";
  }
  clock.advance(std::chrono::nanoseconds(second).count());
  pumpAll();
  for (auto& c : clients) {
    ASSERT_TRUE(loop.runUntil([&] { return c->pump(); }, std::chrono::seconds(60)));
    EXPECT_EQ(c->status(), 408) << c->reply();
  }
}

// A streamed answer goes out part by part while its handler runs, its headers at once: the
// connection stays open however long the stream is quiet between parts (longer than kTimeout
// here), other requests are served meanwhile, and the handler's returned reply is the last part.
TEST(LocalServer, AStreamedAnswerLastsAsLongAsItsHandler) {
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  const auto quiet = LocalServer::kTimeout + std::chrono::seconds(5);
  LocalServer server(0, [&](LocalServer::Request r) -> platform::Task<LocalServer::Response> {
    if (r.path != "/stream") co_return recorder::jsonResponse(200, {{"path", r.path}});
    r.stream.begin("text/event-stream");
    for (int i = 0; i < 3; ++i) {
      co_await platform::sleepFor(quiet);
      r.stream.send("part " + std::to_string(i) + "\n");
    }
    co_await platform::sleepFor(quiet);
    co_return LocalServer::Response{200, "last\n"};
  });
  server.start();
  const uint16_t port = *server.listeningPort();
  Client client(port);
  client.send(requestHead(port, "GET /stream HTTP/1.1", 0, "x-reelhouse: 1\r\n"));
  std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  auto untilReceived = [&] {
    return loop.runUntil([&] { return client.pump() || client.reply().size() >= expected.size(); },
                         std::chrono::seconds(60));
  };
  ASSERT_TRUE(untilReceived());
  ASSERT_EQ(client.reply(), expected) << "the headers go out before the first part";
  for (const std::string part : {"part 0\n", "part 1\n", "part 2\n", "last\n"}) {
    SCOPED_TRACE(part);
    for (auto waited = std::chrono::seconds(1); waited < quiet; waited += std::chrono::seconds(1)) {
      clock.advance(1'000'000'000);
      loop.runUntilIdle();
      ASSERT_FALSE(client.pump()) << "closed after " << waited.count() << " s";
      ASSERT_EQ(client.reply(), expected);
    }
    if (part == "part 1\n") {
      const std::string other =
          testing_support::exchange(loop, port, requestHead(port, "GET /other HTTP/1.1", 0, "x-reelhouse: 1\r\n"));
      EXPECT_NE(other.find(R"({"path":"/other"})"), std::string::npos) << other;
    }
    clock.advance(1'000'000'000);
    expected += part;
    ASSERT_TRUE(untilReceived());
    ASSERT_EQ(client.reply(), expected);
  }
  ASSERT_TRUE(loop.runUntil([&] { return client.pump(); }, std::chrono::seconds(60)))
      << "not closed after the last part";
  EXPECT_EQ(client.reply(), expected);
}

// A stream whose client takes nothing of what waits is closed after kTimeout, and what its
// handler sends after that goes nowhere.
TEST(LocalServer, AStreamItsClientDoesNotTakeIsClosed) {
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  bool release = false;
  // More than the socket buffers of both ends hold.
  const std::string part(32 << 20, 'p');
  LocalServer server(0, [&](LocalServer::Request r) -> platform::Task<LocalServer::Response> {
    r.stream.begin("application/octet-stream");
    r.stream.send(part);
    while (!release) co_await platform::sleepFor(std::chrono::seconds(1));
    r.stream.send("after");
    co_return LocalServer::Response{200, "last"};
  });
  server.start();
  const uint16_t port = *server.listeningPort();
  Client client(port);
  client.send(requestHead(port, "GET /stream HTTP/1.1", 0, "x-reelhouse: 1\r\n"));
  client.pump();  // sends the request; from here on the client reads nothing
  ASSERT_TRUE(loop.runUntil([&] { return client.sent(); }, std::chrono::seconds(60)));
  loop.runUntilIdle();
  for (int i = 0; i < int(LocalServer::kTimeout.count()); ++i) {
    clock.advance(1'000'000'000);
    loop.runUntilIdle();
  }
  release = true;
  clock.advance(1'000'000'000);
  loop.runUntilIdle();
  ASSERT_TRUE(loop.runUntil([&] { return client.pump(); }, std::chrono::seconds(60)));
  EXPECT_LT(client.reply().size(), part.size());
  EXPECT_EQ(client.reply().find("after"), std::string::npos);
  EXPECT_EQ(client.reply().find("last"), std::string::npos);
}

// With every file descriptor taken the server cannot accept a waiting connection: it waits before
// trying again instead of spinning, and once descriptors are free again it serves it.
// The process's descriptors limited to a few more than it has open, and filled on demand; all as it
// was again at the end.
struct FewDescriptors {
  FewDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, rlim_t(spare) + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FewDescriptors() {
    release();
    ::close(spare);
    ::setrlimit(RLIMIT_NOFILE, &before);
  }
  // Takes every descriptor left; whether the last try failed for want of one.
  bool fill() {
    for (int fd; (fd = ::dup(spare)) >= 0;) fillers.push_back(fd);
    return errno == EMFILE;
  }
  void release() {
    for (int fd : fillers) ::close(fd);
    fillers.clear();
  }
  rlimit before{};
  int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<int> fillers;
};

TEST(LocalServer, OutOfDescriptorsTheServerWaitsThenServes) {
  FewDescriptors descriptors;
  ASSERT_GE(descriptors.spare, 0);
  {
    platform::ManualClock clock;
    platform::MainLoop loop(clock);
    LocalServer server(0, bodySize);
    server.start();
    const uint16_t port = *server.listeningPort();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 8; ++i) {
      idle.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(idle.back()->connected());
    }
    loop.runUntilIdle();
    Client status(port);
    ASSERT_TRUE(status.connected());
    status.send(requestHead(port, "GET /status HTTP/1.1", 0, "x-reelhouse: 1\r\n"));
    status.pump();
    ASSERT_TRUE(descriptors.fill());
    // Returns: nothing is left to do until the retry is due.
    loop.runUntilIdle();
    // Descriptors free again before anything else runs here (a sanitizer's checks need some).
    descriptors.release();
    EXPECT_EQ(status.reply(), "");
    bool answered = false;
    for (int step = 0; step < 600 && !answered; ++step) {
      clock.advance(100'000'000);
      loop.runUntilIdle();
      answered = status.pump();
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(status.status(), 200) << status.reply();
  }
}

}  // namespace
