#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/core/error.h"

namespace platform {

namespace {

Endpoint endpointOf(const sockaddr_in& a) { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

Endpoint socketName(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (rc != 0 || a.sin_family != AF_INET) return {};
  return endpointOf(a);
}

// "0100007F:A8FB" as printed by the kernel: the address in network byte order read as a host
// integer, then the port.
std::optional<Endpoint> parseProcEndpoint(std::string_view text) {
  auto colon = text.find(':');
  if (colon != 8 || text.size() != 13) return std::nullopt;
  uint32_t raw = 0;
  uint16_t port = 0;
  if (std::from_chars(text.data(), text.data() + 8, raw, 16).ptr != text.data() + 8) return std::nullopt;
  if (std::from_chars(text.data() + 9, text.data() + 13, port, 16).ptr != text.data() + 13) return std::nullopt;
  return Endpoint{ntohl(raw), port};
}

}  // namespace

TcpStream::TcpStream(int fd) : fd_(fd) {}
TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TcpStream::Result TcpStream::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n > 0) return {Status::Data, size_t(n)};
    if (n == 0) return {Status::Closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock};
    return {Status::Failed, 0, errno};
  }
}

TcpStream::Result TcpStream::write(std::string_view bytes) {
  for (;;) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return {Status::Data, size_t(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock};
    return {Status::Failed, 0, errno};
  }
}

Endpoint TcpStream::local() const { return socketName(fd_, false); }
Endpoint TcpStream::peer() const { return socketName(fd_, true); }

std::optional<uid_t> TcpStream::peerOwner() const {
  std::ifstream in("/proc/net/tcp");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // The peer's socket has the peer as its local end and us as its remote end.
  return tcpSocketOwner(text.str(), peer(), local());
}

std::optional<uid_t> tcpSocketOwner(std::string_view procNetTcp, Endpoint local, Endpoint remote) {
  size_t start = procNetTcp.find('\n');  // the first line is the column heading
  while (start != std::string_view::npos && start < procNetTcp.size()) {
    size_t end = procNetTcp.find('\n', start + 1);
    std::string line(procNetTcp.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
    start = end;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::istringstream fields(line);
    std::string sl, localText, remoteText, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> sl >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid)) continue;
    auto l = parseProcEndpoint(localText);
    auto r = parseProcEndpoint(remoteText);
    if (l && r && *l == local && *r == remote && uid >= 0) return uid_t(uid);
  }
  return std::nullopt;
}

TcpListener TcpListener::loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error::fromErrno(errno, "socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    throw Error::fromErrno(err, "bind 127.0.0.1:" + std::to_string(port));
  }
  return TcpListener(fd, socketName(fd, false).port);
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}
TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<TcpStream> TcpListener::accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return TcpStream(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::nullopt;  // EAGAIN, or a shortage (EMFILE) that the next readiness retries
  }
}

}  // namespace platform
