// Loopback TCP sockets for the recorder's local control API: a non-blocking listener on
// 127.0.0.1 and the streams it accepts. Sends never raise SIGPIPE (MSG_NOSIGNAL). A stream can
// tell which user owns the socket at its other end, read from the kernel's table of TCP sockets
// (/proc/net/tcp), so that a server can refuse other users of the same machine.
//
//   auto listener = platform::TcpListener::loopback(0);      // any free port
//   while (auto stream = listener.accept()) { ... stream->read(buffer) ... }
//
// Threading: one object is used by one thread at a time; objects are movable, not copyable.
// Errors: platform::Error in the "POSIX" domain when a socket cannot be made or bound.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// An IPv4 address and port in host byte order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

class TcpStream {
 public:
  enum class Status { Data, WouldBlock, Closed, Failed };
  struct Result {
    Status status;
    size_t count = 0;  // bytes read or written
    int error = 0;     // errno when Failed
  };

  TcpStream() = default;
  explicit TcpStream(int fd);
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  ~TcpStream();

  int fd() const { return fd_; }
  // Reads what is there now into `buffer` (Closed: the peer has finished sending).
  Result read(std::span<char> buffer);
  // Writes as much of `bytes` as the socket takes now.
  Result write(std::string_view bytes);
  Endpoint local() const;
  Endpoint peer() const;
  // The user owning the socket at the other end of this connection; none when it is not in the
  // kernel's table (another network namespace, or /proc unreadable).
  std::optional<uid_t> peerOwner() const;
  void close();

 private:
  int fd_ = -1;
};

class TcpListener {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port), non-blocking, with address reuse.
  static TcpListener loopback(uint16_t port);

  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  ~TcpListener();

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  // The next pending connection (non-blocking), or none when there is none now.
  std::optional<TcpStream> accept();

 private:
  TcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The owner's uid of the socket whose local end is `local` and remote end is `remote`, from the
// text of /proc/net/tcp; none when no line matches.
std::optional<uid_t> tcpSocketOwner(std::string_view procNetTcp, Endpoint local, Endpoint remote);

}  // namespace platform
