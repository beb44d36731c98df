#include "platform/net/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "platform/core/files/files.h"
#include "platform/core/concurrency/main_loop.h"

namespace platform {

namespace {

constexpr size_t kMaxMessage = 64 * 1024;

// An abstract address: a leading NUL, then the name (no file on disk).
socklen_t addressOf(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t n = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), n);
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

class Listener final : public SingleInstance {
 public:
  Listener(int fd, MainLoop& loop, OnMessage onMessage) : fd_(fd), loop_(loop), onMessage_(std::move(onMessage)) {
    watch_ = loop_.watch(fd_, MainLoop::Readable, [this](unsigned) { accept(); });
  }
  ~Listener() override {
    watch_.cancel();
    for (auto& peer : peers_) {
      peer.watch.cancel();
      ::close(peer.fd);
    }
    ::close(fd_);
  }

 private:
  struct Peer {
    int fd;
    std::string data;
    FdWatch watch;
  };

  void accept() {
    int fd;
    while ((fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
      if (!sameUser(fd)) {
        ::close(fd);
        continue;
      }
      auto& peer = peers_.emplace_back(Peer{fd, {}, {}});
      auto it = std::prev(peers_.end());
      peer.watch = loop_.watch(fd, MainLoop::Readable, [this, it](unsigned) { read(it); });
    }
  }

  void read(std::list<Peer>::iterator it) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, 0);
      if (n > 0 && it->data.size() + size_t(n) <= kMaxMessage) {
        it->data.append(buffer, size_t(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      const bool complete = n == 0;  // the sender closed its side: the message is whole
      std::vector<std::string> lines;
      if (complete) {
        size_t start = 0;
        for (size_t end; (end = it->data.find('\n', start)) != std::string::npos; start = end + 1)
          lines.push_back(it->data.substr(start, end - start));
        writeAll(it->fd, "ok\n");
      }
      it->watch.cancel();
      ::close(it->fd);
      peers_.erase(it);
      if (complete && onMessage_) onMessage_(std::move(lines));
      return;
    }
  }

  int fd_;
  MainLoop& loop_;
  OnMessage onMessage_;
  std::list<Peer> peers_;
  FdWatch watch_;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& name, MainLoop& loop, OnMessage onMessage) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un address;
  const socklen_t length = addressOf(name, address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Listener>(fd, loop, std::move(onMessage));
}

bool SingleInstance::forward(const std::string& name, const std::vector<std::string>& lines) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address;
  const socklen_t length = addressOf(name, address);
  std::string message;
  for (const auto& line : lines) message += line + "\n";
  bool delivered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && writeAll(fd, message) &&
      ::shutdown(fd, SHUT_WR) == 0) {
    char answer[3];
    delivered = ::recv(fd, answer, sizeof answer, MSG_WAITALL) == 3 && std::memcmp(answer, "ok\n", 3) == 0;
  }
  ::close(fd);
  return delivered;
}

}  // namespace platform
