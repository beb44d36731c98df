// Loopback TCP sockets for the recorder's local control API: a non-blocking listener on
// 127.0.0.1 and the streams it accepts. Sends never raise SIGPIPE (MSG_NOSIGNAL). A stream tells
// which user owns the socket at its other end, asked of the kernel's socket table (sock_diag
// netlink), so that a server can refuse other users of the same machine.
//
//   auto listener = platform::TcpListener::loopback(0);      // any free port
//   while (auto accepted = listener.accept(); accepted.stream) { ... accepted.stream->read(buffer) ... }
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
  // kernel's table (another network namespace).
  std::optional<uid_t> peerOwner() const;
  // Ends this side's sending (the peer reads the end) while reading goes on.
  void shutdownWrite();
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
  struct Accepted {
    std::optional<TcpStream> stream;  // none: no connection is pending, or the accept failed
    int error = 0;                    // errno of a failure (EMFILE: out of descriptors); 0 when none
  };
  // The next pending connection (non-blocking). A connection that fails stays pending: the
  // listener is still readable, so a caller backs off before it tries again.
  Accepted accept();

 private:
  TcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The owner's uid of the TCP socket whose local end is `local` and remote end is `remote`, asked of
// the kernel's socket table (sock_diag); none when there is no such socket on this machine.
std::optional<uid_t> tcpSocketOwner(Endpoint local, Endpoint remote);

}  // namespace platform
