// HttpTestServer: a small HTTP/1.1 server on 127.0.0.1 (a free port) for tests of HTTP clients.
// Each request is answered by the test's handler; every request is recorded. A response can be
// cut short after a number of body bytes to simulate a dropped connection.
//
//   testing_support::HttpTestServer server([](const auto& req) {
//     return testing_support::HttpTestServer::Response{200, {}, "hello"};
//   });
//   curl(server.url("/x"));  // http://127.0.0.1:<port>/x
//
// Threading: the server answers on its own thread, one connection at a time; `requests()` may be
// read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class HttpTestServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // when the request gave its Content-Length
  };
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<size_t> dropAfterBytes;  // close the connection after this many body bytes
  };
  using Handler = std::function<Response(const Request&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;
  std::vector<Request> requests() const;
  void clearRequests();

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace testing_support
