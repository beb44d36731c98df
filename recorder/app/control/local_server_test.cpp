#include "recorder/app/control/local_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
  EXPECT_EQ(reader.add(request.substr(request.size() - 1)), State::Complete);
  EXPECT_EQ(reader.header(), "GET /status HTTP/1.1\r\nx-reelhouse: 1");
  EXPECT_EQ(reader.body(), "");
}

TEST(LocalServerReader, HeaderLimits) {
  const std::string full(LocalServer::Reader::kChunk, 'a');
  {  // 65,536 bytes without a blank line may still be followed by one
    LocalServer::Reader reader;
    EXPECT_EQ(reader.add(full), State::NeedMore);
    EXPECT_EQ(reader.add("\r\n\r\n"), State::Complete);
  }
  {  // one byte more is dropped
    LocalServer::Reader reader;
    EXPECT_EQ(reader.add(full), State::NeedMore);
    EXPECT_EQ(reader.add("b"), State::Drop);
  }
}

TEST(LocalServerReader, BodyLimits) {
  struct Case {
    const char* name;
    int64_t declared;
    std::string firstBody;  // body bytes in the header's chunk
    State afterHeader;
  };
  const Case cases[] = {
      {"body longer than declared is cut", 5, "helloEXTRA", State::Complete},
      {"no Content-Length reads an empty body", -1, "ignored", State::Complete},
      {"exactly 8 MiB is awaited", LocalServer::Reader::kMaxBody, "", State::NeedMore},
      {"one byte over 8 MiB is dropped at once", LocalServer::Reader::kMaxBody + 1, "", State::Drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer::Reader reader;
    std::string head = kHeader + (c.declared >= 0 ? "Content-Length: " + std::to_string(c.declared) + "\r\n" : "");
    EXPECT_EQ(reader.add(head + "\r\n" + c.firstBody), c.afterHeader);
    if (c.afterHeader == State::Complete) {
      EXPECT_EQ(reader.body(), c.firstBody.substr(0, std::max<int64_t>(c.declared, 0)));
    }
  }
  // The full 8 MiB in many chunks is served.
  LocalServer::Reader reader;
  ASSERT_EQ(reader.add(kHeader + "Content-Length: 8388608\r\n\r\n"), State::NeedMore);
  const std::string chunk(LocalServer::Reader::kChunk, 'x');
  for (int i = 0; i < 127; ++i) ASSERT_EQ(reader.add(chunk), State::NeedMore);
  EXPECT_EQ(reader.add(chunk), State::Complete);
  EXPECT_EQ(reader.body().size(), 8388608u);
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
    auto parsed = LocalServer::parse(c.header, "", {4000, c.sameUser});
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

TEST(LocalServer, InvalidUtf8InARequestNeverBreaksTheReply) {
  auto parsed =
      LocalServer::parse("POST /align?take=%FF%FE HTTP/1.1\r\nHost: 127.0.0.1:9\r\nx-reelhouse: 1", "", {9, true});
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
  for (int i = 0; i < 1000 && !accepted; ++i) accepted = listener.accept();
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

}  // namespace
