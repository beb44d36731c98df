#include "tests/support/golden_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

std::string withPort(std::string line, uint16_t port) {
  for (size_t at; (at = line.find("{port}")) != std::string::npos;) line.replace(at, 6, std::to_string(port));
  return line;
}

class ThreadExchange : public Exchange, public std::enable_shared_from_this<ThreadExchange> {
 public:
  void run(uint16_t port, std::string request) {
    auto self = shared_from_this();
    std::thread([self, port, request = std::move(request)] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
          ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += size_t(n);
        }
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
          std::lock_guard lock(self->mutex_);
          self->reply_.append(buf, size_t(n));
        }
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(self->mutex_);
      self->done_ = true;
    }).detach();
  }
  bool done() const override {
    std::lock_guard lock(mutex_);
    return done_;
  }
  std::string reply() const override {
    std::lock_guard lock(mutex_);
    return reply_;
  }

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  std::string reply_;
};

}  // namespace

std::vector<GoldenCase> readGoldenHttp(const std::filesystem::path& relativePath, uint16_t port) {
  const char* root = std::getenv("ORVANTA_SOURCE_DIR");
  const std::filesystem::path path = std::filesystem::path(root ? root : ".") / relativePath;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<GoldenCase> cases;
  enum { None, Request, Reply } section = None;
  std::vector<std::string> replyLines;
  auto closeCase = [&] {
    while (!replyLines.empty() && replyLines.back().empty()) replyLines.pop_back();
    // A reply without a body still ends its header block with a blank line.
    if (!replyLines.empty() && std::find(replyLines.begin(), replyLines.end(), "") == replyLines.end())
      replyLines.insert(replyLines.end(), {"", ""});
    if (!cases.empty()) {
      std::string reply;
      for (size_t i = 0; i < replyLines.size(); ++i) reply += (i ? "\r\n" : "") + replyLines[i];
      cases.back().reply = reply;
    }
    replyLines.clear();
  };
  std::vector<std::string> requestLines;
  auto closeRequest = [&] {
    if (section == Request && !cases.empty()) {
      // Blank lines after a request without a reply only separate cases.
      for (auto& l : requestLines) cases.back().request += l + "\r\n";
    }
    requestLines.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=== ", 0) == 0) {
      if (section == Request) {
        while (!requestLines.empty() && requestLines.back().empty()) requestLines.pop_back();
        closeRequest();
      }
      closeCase();
      cases.push_back({line.substr(4), "", ""});
      section = None;
    } else if (line == ">>>") {
      section = Request;
    } else if (line == "<<<") {
      closeRequest();
      section = Reply;
    } else if (section == Request) {
      requestLines.push_back(withPort(line, port));
    } else if (section == Reply) {
      replyLines.push_back(withPort(line, port));
    }
  }
  if (section == Request) {
    while (!requestLines.empty() && requestLines.back().empty()) requestLines.pop_back();
    closeRequest();
  }
  closeCase();
  return cases;
}

std::shared_ptr<Exchange> startExchange(uint16_t port, std::string request) {
  auto e = std::make_shared<ThreadExchange>();
  e->run(port, std::move(request));
  return e;
}

std::string exchange(platform::MainLoop& loop, uint16_t port, const std::string& request) {
  auto e = startExchange(port, request);
  if (!loop.runUntil([&] { return e->done(); }, std::chrono::seconds(60))) return "(no end of reply within 60 s)";
  return e->reply();
}

}  // namespace testing_support
