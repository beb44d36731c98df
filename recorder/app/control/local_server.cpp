#include "recorder/app/control/local_server.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <utility>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/net/tcp.h"
#include "recorder/app/control/json_reply.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + separator.size();
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a URL may carry as they are in its path and query.
bool allowedInURL(char c, bool query) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos) return true;
  return query && c == '?';
}

// Percent-decodes `text`; none when it holds a character a URL may not carry or a bad escape.
std::optional<std::string> decodeURLPart(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else if (allowedInURL(c, query)) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// The request target read as the path and query of a URL on this host; an empty path (which
// no route serves) when it is not one.
Target parseTarget(std::string_view target) {
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (target.empty() || target.front() != '/') return {};
  std::string_view pathText = target, queryText;
  bool hasQuery = false;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    pathText = target.substr(0, q);
    queryText = target.substr(q + 1);
    hasQuery = true;
  }
  Target out;
  auto path = decodeURLPart(pathText, false);
  if (!path) return {};
  if (hasQuery) {
    if (!decodeURLPart(queryText, true)) return {};
    for (std::string_view item : split(queryText, "&")) {
      auto eq = item.find('=');
      auto name = decodeURLPart(item.substr(0, eq), true);
      auto value =
          eq == std::string_view::npos ? std::optional<std::string>("") : decodeURLPart(item.substr(eq + 1), true);
      out.query[*name] = *value;  // both decode: the whole query did
    }
  }
  out.path = std::move(*path);
  if (out.path.size() > 1 && out.path.back() == '/') out.path.pop_back();
  return out;
}

// The Host header names this server: 127.0.0.1 or localhost with its port (the port may be left
// out only when it is 80, as clients do for the default).
bool namesThisServer(const std::string& host, uint16_t port) {
  const std::string value = lower(host);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (value == std::string(name) + ":" + std::to_string(port)) return true;
    if (port == 80 && value == name) return true;
  }
  return false;
}

}  // namespace

// ---- Reading rules ----

LocalServer::Reader::State LocalServer::Reader::add(std::string_view chunk) {
  if (headerDone_) {
    body_.reserve(size_t(length_));  // the body passed on its headers: room for all of it, once
    body_.append(chunk.substr(0, size_t(length_) - body_.size()));
    return complete() ? State::Complete : State::NeedMore;
  }
  // The blank line may straddle the previous chunk's end.
  const size_t from = header_.size() >= 3 ? header_.size() - 3 : 0;
  header_.append(chunk);
  const size_t at = header_.find(kBlankLine, from);
  if (at == std::string::npos)
    return header_.size() > kMaxHeader + kBlankLine.size() - 1 ? State::HeaderTooLarge : State::NeedMore;
  if (at > kMaxHeader) return State::HeaderTooLarge;
  headerDone_ = true;
  length_ = contentLength(std::string_view(header_).substr(0, at));
  // What came after the blank line is the beginning of the body (at most one chunk).
  const size_t bodyStart = at + kBlankLine.size();
  body_.assign(header_, bodyStart, std::min(header_.size() - bodyStart, size_t(length_)));
  header_.resize(at);
  header_.shrink_to_fit();
  return State::Header;
}

std::string_view LocalServer::Reader::header() const { return header_; }

bool LocalServer::Reader::complete() const { return headerDone_ && int64_t(body_.size()) >= length_; }

std::string LocalServer::Reader::takeBody() { return std::move(body_); }

int64_t LocalServer::contentLength(std::string_view header) {
  for (std::string_view line : split(header, "\r\n")) {
    if (lower(line.substr(0, 15)) != "content-length:") continue;
    std::string_view text = trimSpacesAndTabs(line.substr(15));
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range, not a number, trailing text or a negative length: no body.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return 0;
    return value;
  }
  return 0;
}

bool LocalServer::accepts(std::string_view accept, std::string_view mediaType) {
  for (std::string_view range : split(accept, ",")) {
    if (lower(trimSpacesAndTabs(range.substr(0, range.find(';')))) == mediaType) return true;
  }
  return false;
}

// ---- Parsing and guard ----

LocalServer::Response LocalServer::Response::notFound() { return jsonResponse(404, {{"error", "not found"}}); }

std::variant<LocalServer::Request, LocalServer::Response> LocalServer::parse(std::string_view header,
                                                                             const Peer& peer) {
  const auto badRequest = [] { return jsonResponse(400, {{"error", "bad request"}}); };
  std::vector<std::string_view> lines = split(header, "\r\n");
  std::vector<std::string_view> words;
  for (std::string_view w : split(lines.front(), " "))
    if (!w.empty()) words.push_back(w);
  if (words.size() < 2) return badRequest();

  std::map<std::string, std::string> headers;
  for (size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(lines[i].substr(0, colon));
    // Two Host headers may name two servers: which one is meant cannot be told.
    if (name == "host" && headers.contains(name)) return badRequest();
    std::string value(trimSpacesAndTabs(lines[i].substr(colon + 1)));
    // Accept headers make one list.
    if (auto seen = headers.find(name); name == "accept" && seen != headers.end()) value = seen->second + ", " + value;
    headers[std::move(name)] = std::move(value);
  }
  auto guard = headers.find("x-reelhouse");
  auto host = headers.find("host");
  const bool allowed = guard != headers.end() && guard->second == "1" && !headers.contains("origin") &&
                       host != headers.end() && namesThisServer(host->second, peer.port) && peer.sameUser;
  if (!allowed) return jsonResponse(403, {{"error", "forbidden"}});

  Target target = parseTarget(words[1]);
  auto accept = headers.find("accept");
  return Request{std::string(words[0]),
                 std::move(target.path),
                 std::move(target.query),
                 {},
                 accept == headers.end() ? std::string() : accept->second,
                 {}};
}

std::string_view LocalServer::reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

std::string LocalServer::head(int status, std::string_view contentType, std::optional<size_t> length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) +
                    "\r\nContent-Type: " + std::string(contentType) + "\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  return out + "Connection: close\r\n\r\n";
}

std::string LocalServer::wire(const Response& response) {
  return head(response.status, "application/json", response.body.size()) + response.body;
}

// ---- Sockets on the main loop ----

namespace {
constexpr auto kSweepInterval = std::chrono::seconds(1);
constexpr int kTimeoutSweeps = int(LocalServer::kTimeout / kSweepInterval);
constexpr auto kFirstAcceptDelay = std::chrono::milliseconds(50);
constexpr auto kLongestAcceptDelay = std::chrono::milliseconds(1000);
}  // namespace

struct LocalServer::Connection {
  enum class Phase {
    Reading,    // the request is arriving
    Handling,   // the handler has it
    Streaming,  // the handler has it and sends its answer in parts
    Writing,    // the reply (or a stream's last part) is going out
    Draining,   // after a refusal: the rest of the request is read and dropped until the client closes
  };
  platform::TcpStream stream;
  Reader reader;
  bool sameUser = false;
  Phase phase = Phase::Reading;
  int sweeps = 0;                  // sweeps seen while waiting on the client in this phase (while
                                   // streaming: since it last took some of what waits)
  bool drain = false;              // refused before the request was read whole: drained after the reply
  int64_t budget = 0;              // bytes of the body budget held
  std::optional<Request> request;  // passed on its headers
  platform::FdWatch watch;
  std::string out;
  size_t sent = 0;

  void enter(Phase next) {
    phase = next;
    sweeps = 0;
  }
};

struct LocalServer::State {
  uint16_t port = 0;
  Handler handler;
  platform::MainLoop* loop = nullptr;
  std::optional<platform::TcpListener> listener;
  platform::FdWatch acceptWatch;
  std::chrono::milliseconds acceptDelay{0};  // the back-off after failed accepts; 0 while they succeed
  std::set<std::shared_ptr<Connection>> connections;
  platform::QueueTimer sweeper;  // runs while there are connections
  int64_t bodyBudgetLeft = kBodyBudget;
  std::weak_ptr<State> self;
  // The handlers' tasks: they end with the server, at their next wait, with its connections.
  std::optional<platform::Lifetime> handlers;

  using Step = void (*)(const std::shared_ptr<State>&, const std::shared_ptr<Connection>&);
  // Runs `step` whenever the connection is ready for `events`, while both still exist.
  void watch(const std::shared_ptr<Connection>& connection, unsigned events, Step step) {
    std::weak_ptr<State> weakState = self;
    std::weak_ptr<Connection> weakConnection = connection;
    connection->watch = loop->watch(connection->stream.fd(), events, [weakState, weakConnection, step](unsigned) {
      auto s = weakState.lock();
      auto c = weakConnection.lock();
      if (s && c) step(s, c);
    });
  }

  void watchListener() {
    std::weak_ptr<State> weakState = self;
    acceptWatch = loop->watch(listener->fd(), platform::MainLoop::Readable, [weakState](unsigned) {
      if (auto s = weakState.lock()) acceptAll(s);
    });
  }

  void add(std::shared_ptr<Connection> connection) {
    connections.insert(std::move(connection));
    if (sweeper.isActive()) return;
    std::weak_ptr<State> weakState = self;
    sweeper = loop->scheduleTimer(kSweepInterval, [weakState] {
      if (auto s = weakState.lock()) sweep(s);
    });
  }

  void close(const std::shared_ptr<Connection>& connection) {
    connection->watch.cancel();
    connection->stream.close();
    bodyBudgetLeft += std::exchange(connection->budget, 0);
    connections.erase(connection);
    if (connections.empty()) sweeper.cancel();
  }
};

LocalServer::LocalServer(uint16_t port, Handler handler) : state_(std::make_shared<State>()) {
  state_->self = state_;
  state_->port = port;
  state_->handler = std::move(handler);
  state_->loop = platform::MainLoop::current();
  state_->handlers.emplace(*state_->loop);
}

LocalServer::~LocalServer() {
  state_->handlers->end();
  state_->acceptWatch.cancel();
  state_->sweeper.cancel();
  for (auto& c : state_->connections) c->watch.cancel();
}

std::optional<uint16_t> LocalServer::listeningPort() const {
  if (!state_->listener) return std::nullopt;
  return state_->listener->port();
}

void LocalServer::start() {
  try {
    state_->listener = platform::TcpListener::loopback(state_->port);
  } catch (const std::exception& e) {
    trace("Local server on :" + std::to_string(state_->port) + " couldn't start: " + e.what());
    return;
  }
  state_->watchListener();
  trace("Local server on 127.0.0.1:" + std::to_string(state_->listener->port()));
}

void LocalServer::acceptAll(const std::shared_ptr<State>& state) {
  for (;;) {
    auto accepted = state->listener->accept();
    if (accepted.error) {
      // The connection stays pending and the listener readable: accepting again at once would
      // spin. Wait, and longer each time, until a descriptor is free again.
      if (state->acceptDelay.count() == 0)
        trace("Local server: a connection couldn't be accepted (" + std::string(std::strerror(accepted.error)) +
              "); trying again in a while");
      state->acceptDelay =
          state->acceptDelay.count() == 0 ? kFirstAcceptDelay : std::min(state->acceptDelay * 2, kLongestAcceptDelay);
      state->acceptWatch.cancel();
      state->loop->asyncAfter(state->acceptDelay, [weakState = state->self] {
        if (auto s = weakState.lock()) s->watchListener();
      });
      return;
    }
    if (!accepted.stream) return;
    state->acceptDelay = std::chrono::milliseconds(0);
    auto connection = std::make_shared<Connection>();
    connection->stream = std::move(*accepted.stream);
    auto owner = connection->stream.peerOwner();
    connection->sameUser = owner && *owner == ::getuid();
    state->add(connection);
    state->watch(connection, platform::MainLoop::Readable, &LocalServer::readSome);
  }
}

void LocalServer::sweep(const std::shared_ptr<State>& state) {
  using Phase = Connection::Phase;
  std::vector<std::shared_ptr<Connection>> late;
  for (const auto& c : state->connections) {
    if (c->phase == Phase::Handling) continue;
    // A stream waits on its client only while a part has not gone out yet.
    if (c->phase == Phase::Streaming && c->sent == c->out.size()) continue;
    if (++c->sweeps >= kTimeoutSweeps) late.push_back(c);
  }
  for (const auto& c : late) {
    if (c->phase == Phase::Reading) {
      send(state, c, jsonResponse(408, {{"error", "request timeout"}}));  // too slow to be waited for again
    } else {
      state->close(c);  // a reply or part not taken, or a client that keeps sending after its refusal
    }
  }
}

void LocalServer::readSome(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection) {
  static thread_local std::string chunk(Reader::kChunk, '\0');
  // One chunk a turn: a fast client does not hold the loop (the watch fires again while there is more).
  auto result = connection->stream.read(chunk);
  if (result.status == platform::TcpStream::Status::WouldBlock) return;
  if (result.status != platform::TcpStream::Status::Data) {
    state->close(connection);  // finished or failed before a whole request (or while drained): no reply
    return;
  }
  if (connection->phase == Connection::Phase::Draining) return;
  switch (connection->reader.add(std::string_view(chunk).substr(0, result.count))) {
    case Reader::State::NeedMore: return;
    case Reader::State::HeaderTooLarge:
      refuse(state, connection, jsonResponse(431, {{"error", "header too large"}}));
      return;
    case Reader::State::Header:
      if (!admit(state, connection) || !connection->reader.complete()) return;
      break;
    case Reader::State::Complete: break;
  }
  connection->watch.cancel();  // a second request on the connection is never read
  connection->enter(Connection::Phase::Handling);
  Request request = std::move(*connection->request);
  request.body = connection->reader.takeBody();
  request.stream.state_ = state;
  request.stream.connection_ = connection;
  state->handlers->spawn(respond(state, connection, std::move(request)));
}

bool LocalServer::admit(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection) {
  auto parsed = parse(connection->reader.header(), Peer{state->listener->port(), connection->sameUser});
  if (auto* refusal = std::get_if<Response>(&parsed)) {
    refuse(state, connection, *refusal);
    return false;
  }
  const int64_t length = connection->reader.declaredLength();
  if (length > Reader::kMaxBody) {
    refuse(state, connection,
           jsonResponse(413, {{"error", "body too large: at most " + std::to_string(Reader::kMaxBody) + " bytes"}}));
    return false;
  }
  if (length > state->bodyBudgetLeft) {
    refuse(state, connection, jsonResponse(503, {{"error", "busy: too many request bodies at once"}}));
    return false;
  }
  state->bodyBudgetLeft -= length;
  connection->budget = length;
  connection->request = std::move(std::get<Request>(parsed));
  return true;
}

void LocalServer::refuse(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection,
                         const Response& response) {
  connection->drain = true;
  send(state, connection, response);
}

platform::Task<> LocalServer::respond(std::weak_ptr<State> weakState, std::shared_ptr<Connection> connection,
                                      Request request) {
  Handler handler;
  if (auto state = weakState.lock()) handler = state->handler;
  if (!handler) co_return;
  Response response = co_await handler(std::move(request));
  if (auto state = weakState.lock(); state && state->connections.contains(connection))
    send(state, connection, response);
}

void LocalServer::Stream::begin(std::string_view contentType) {
  auto state = state_.lock();
  auto connection = connection_.lock();
  if (!state || !connection || connection->phase != Connection::Phase::Handling) return;
  connection->enter(Connection::Phase::Streaming);
  queue(state, connection, head(200, contentType, std::nullopt));
}

void LocalServer::Stream::send(std::string_view bytes) {
  auto state = state_.lock();
  auto connection = connection_.lock();
  if (state && connection && connection->phase == Connection::Phase::Streaming) queue(state, connection, bytes);
}

void LocalServer::send(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection,
                       const Response& response) {
  if (connection->phase == Connection::Phase::Streaming) {
    connection->enter(Connection::Phase::Writing);
    queue(state, connection, response.body);  // the last part
    return;
  }
  connection->watch.cancel();
  connection->enter(Connection::Phase::Writing);
  connection->out = wire(response);
  connection->sent = 0;
  flush(state, connection);
}

void LocalServer::queue(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection,
                        std::string_view bytes) {
  // With bytes still waiting, the watch on the socket sends these after them.
  const bool waiting = connection->sent < connection->out.size();
  connection->out.append(bytes);
  if (!waiting) flush(state, connection);
}

void LocalServer::flush(const std::shared_ptr<State>& state, const std::shared_ptr<Connection>& connection) {
  const bool streaming = connection->phase == Connection::Phase::Streaming;
  while (connection->sent < connection->out.size()) {
    auto result = connection->stream.write(std::string_view(connection->out).substr(connection->sent));
    if (result.status == platform::TcpStream::Status::WouldBlock) {
      state->watch(connection, platform::MainLoop::Writable, &LocalServer::flush);
      return;
    }
    if (result.status != platform::TcpStream::Status::Data) {
      state->close(connection);  // the peer has gone
      return;
    }
    connection->sent += result.count;
    if (streaming) connection->sweeps = 0;  // the client takes what is sent
  }
  if (streaming) {
    // All sent so far; the handler sends more, or its last part, later.
    connection->watch.cancel();
    connection->out.clear();
    connection->sent = 0;
    return;
  }
  if (!connection->drain) {
    state->close(connection);
    return;
  }
  // Closing with unread bytes would reset the connection, and the client might lose the reply.
  connection->out.clear();
  connection->out.shrink_to_fit();
  connection->stream.shutdownWrite();
  connection->enter(Connection::Phase::Draining);
  state->watch(connection, platform::MainLoop::Readable, &LocalServer::readSome);
}

}  // namespace recorder
