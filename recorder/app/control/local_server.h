// LocalServer: the recorder's minimal HTTP/1.1 server on 127.0.0.1. It reads exactly one request
// per connection, refuses what may not drive the recorder, hands every other request to one
// asynchronous handler on the main loop, writes the handler's reply as JSON (or the parts of a
// streamed answer as they come) and closes the connection. No keep-alive, no chunked bodies, no
// TLS, no routing of its own.
//
// A request may drive the recorder only when it carries "x-reelhouse: 1", has no Origin header
// (web pages send one), names this server in its one Host header (127.0.0.1 or localhost with the
// port, so a page reached through DNS rebinding is refused too) and comes from a socket of the
// user running the recorder. Everything else gets 403 {"error":"forbidden"}; a request line of
// fewer than two words, or two Host headers, get 400 {"error":"bad request"} first. All of this
// is decided on the header block alone, before any byte of the body is kept.
//
// What outside input may cost is bounded: a header block over 65,536 bytes gets 431; a declared
// body over 8,388,608 bytes gets 413; the bodies of all connections share one budget
// (kBodyBudget) and a request whose body does not fit in what is left gets 503. A request must
// arrive whole, and its reply be taken, within kTimeout, or the connection gets 408 and is
// closed. A handler may answer in parts while it runs instead (Request::stream): that
// connection stays open as long as the handler runs, however quiet, and is closed only when bytes
// of it have waited kTimeout without the client taking any. After a refusal the rest of the
// request is read and dropped until the client closes (or kTimeout), so that the client reads the
// refusal. When a connection cannot be accepted (out of file descriptors) the server stops
// accepting for a while, 50 ms doubling up to 1 s.
//
//   recorder::LocalServer server(43131, [](LocalServer::Request r) -> platform::Task<Response> {...});
//   server.start();
//
// Threading: made, started and destroyed on the main loop; the handler runs there and may
// suspend, and other connections are served meanwhile. Connections still open when the server
// goes are closed without a reply, and a handler still running stops at its next wait.
// Errors: none reach the caller; a port that cannot be bound is traced and the server stays off;
// the first failed accept of a run of them is traced.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/concurrency/task.h"

namespace recorder {

class LocalServer {
 private:
  struct State;
  struct Connection;

 public:
  // A handler's way to answer in parts while it runs. `begin` sends the status line (200) and
  // headers at once, with `contentType` and without a length: the answer ends when the
  // connection closes. `send` adds bytes, which go out as the client takes them; the main loop
  // never waits on them. Once begun, the Response the handler returns is the last part (its
  // status is not sent). Nothing is sent before `begin`, by a second `begin`, once the connection
  // has closed, or by a default Stream (a request that came through no server).
  class Stream {
   public:
    void begin(std::string_view contentType);
    void send(std::string_view bytes);

   private:
    friend class LocalServer;
    std::weak_ptr<State> state_;
    std::weak_ptr<Connection> connection_;
  };

  struct Request {
    std::string method;  // as sent: "post" is not "POST"
    std::string path;    // percent-decoded, without query, one trailing "/" removed
    std::map<std::string, std::string> query;
    std::string body;
    std::string accept;  // the Accept header as sent; empty without one
    Stream stream;
  };
  struct Response {
    int status = 200;
    std::string body;  // sent as it is
    static Response notFound();
  };
  using Handler = std::function<platform::Task<Response>(Request)>;

  // What the guard needs to know of one connection.
  struct Peer {
    uint16_t port = 0;      // the port this server listens on
    bool sameUser = false;  // the peer socket belongs to the user running the recorder
  };

  // Reading rules of one connection: the header block ends at the first "\r\n\r\n" and may hold
  // at most 65,536 bytes; the body is Content-Length bytes. The body is read only once the caller
  // has let the request pass on its headers.
  class Reader {
   public:
    enum class State {
      NeedMore,        // more bytes are needed
      Header,          // the header block has just become whole (the body may be whole too)
      Complete,        // the body is whole
      HeaderTooLarge,  // the header block holds more than kMaxHeader bytes
    };
    static constexpr size_t kChunk = 65536;
    static constexpr size_t kMaxHeader = 65536;
    static constexpr int64_t kMaxBody = 8388608;
    // Takes one received chunk (at most kChunk bytes) and says what to do next. Body bytes past
    // the declared length are not kept.
    State add(std::string_view chunk);
    // Once the header block is whole: its text and its declared body length.
    std::string_view header() const;
    int64_t declaredLength() const { return length_; }
    // Whether the whole body is there.
    bool complete() const;
    // Once complete: exactly Content-Length bytes of body (moved out).
    std::string takeBody();

   private:
    std::string header_;  // the bytes received until the header block is whole, then its text
    std::string body_;
    bool headerDone_ = false;
    int64_t length_ = 0;
  };

  // The bytes all connections may hold as request bodies at once (declared lengths, counted from
  // when a request passes on its headers until its connection closes).
  static constexpr int64_t kBodyBudget = 4 * Reader::kMaxBody;
  // How long a request may take to arrive, a reply to be taken, and bytes of a streamed answer
  // may wait without the client taking any.
  static constexpr std::chrono::seconds kTimeout{10};

  LocalServer(uint16_t port, Handler handler);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds and starts accepting; once.
  void start();
  // The port listened on (the one the system chose when created with 0); none until started.
  std::optional<uint16_t> listeningPort() const;

  // The declared body length: the first Content-Length line, a decimal number with an optional
  // sign; anything that does not parse, a negative number and a missing line count as 0.
  static int64_t contentLength(std::string_view header);
  static std::string_view reasonPhrase(int status);
  // Whether an Accept header's value names `mediaType` (lower case) among its media ranges.
  static bool accepts(std::string_view accept, std::string_view mediaType);
  // The bytes sent for `response`.
  static std::string wire(const Response& response);
  // The request of a complete header block (its body still empty), or the refusal to send instead.
  static std::variant<Request, Response> parse(std::string_view header, const Peer& peer);

 private:
  // The status line and headers of an answer; without a length the answer ends when the
  // connection closes.
  static std::string head(int status, std::string_view contentType, std::optional<size_t> length);
  static void acceptAll(const std::shared_ptr<State>& state);
  static void sweep(const std::shared_ptr<State>& state);
  static void readSome(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection);
  // Lets a request whose header block is whole go on to its body, or refuses it; whether it goes on.
  static bool admit(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection);
  static void refuse(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection,
                     const Response& response);
  static platform::Task<> respond(std::weak_ptr<State> state, std::shared_ptr<Connection> connection, Request request);
  static void send(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection,
                   const Response& response);
  // Adds bytes to what goes out and sends what the client takes now.
  static void queue(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection,
                    std::string_view bytes);
  static void flush(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection);

  std::shared_ptr<State> state_;
};

}  // namespace recorder
